import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// The support page ("/support") or the privacy page ("/privacy"): an icon, a title and a text;
// the support page adds a button to the service's support address when the remote
// configuration offers one that the link policy allows.
ZelmorPage {
    id: page

    // "support" or "privacy"
    property string form: "support"
    readonly property bool support: form !== "privacy"
    // The app's pieces this page reads and calls; tests hand in stand-ins.
    property var config: App.remoteConfig
    property var links: App.links
    property var feedback: App.feedback
    readonly property var supportUrl: config.supportUrl
    // The address is set, the support feature is on and the link policy allows the address.
    readonly property bool supportOpen: supportUrl.toString() !== ""
        && page.config.enabled("support") && page.links.isExternal(supportUrl)

    centerContent: true
    spacing: 16

    AppIcon {
        Layout.alignment: Qt.AlignHCenter
        source: page.support ? "qrc:/qt/qml/Zelmor/Core/icons/headset.svg"
                             : Qt.resolvedUrl("icons/shield.svg")
        size: 48
        color: ZelmorTheme.primary
    }

    // The remote configuration's texts show as they are, in both languages.
    Label {
        objectName: "infoTitle"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        text: !page.support ? Copy.tr("حریم خصوصی", "Privacy")
            : page.config.supportTitle !== "" ? page.config.supportTitle
            : Copy.tr("پشتیبانی زلمور", "Zelmor support")
        font.pixelSize: 24
        font.weight: Font.Bold
        color: ZelmorTheme.text
    }

    Label {
        objectName: "infoBody"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
        lineHeight: 1.5
        color: ZelmorTheme.muted
        text: !page.support
            ? Copy.tr("لینک و پروفایلهای اشتراک در فضای رمزگذاریشدهٔ دستگاه نگهداری میشوند تا بدون ورود تلگرام قابل استفاده باشند. اطلاعات مصرف و انقضا از ارائهدهندهٔ اشتراک دریافت میشود. برنامه تاریخچهٔ مرور یا محتوای ترافیک را ذخیره نمیکند. برنامه برای بررسی دسترسی اینترنت هنگام اتصال، درخواست HTTPS بدون اطلاعات حساب به سرویسهای بررسی اتصال Google و Cloudflare میفرستد. با حذف اشتراک، نسخهٔ ذخیرهشدهٔ آن از این دستگاه پاک میشود.",
                      "Subscription links and profiles are kept in encrypted device storage for use without Telegram. Usage and expiry come from the subscription provider. The app does not store browsing history or traffic contents. Connection verification sends HTTPS requests without account data to Google and Cloudflare connectivity endpoints. Removing a subscription deletes its saved copy from this device.")
            : page.config.supportBody !== "" ? page.config.supportBody
            : Copy.tr("برای بررسی مشکل اتصال، نام اکانت، زمان رخداد و نوع شبکه را برای پشتیبانی بفرستید. رمز یا لینک اتصال خود را به اشتراک نگذارید.",
                      "For connection assistance, share the account name, incident time and network type with support. Keep passwords and connection links private.")
    }

    ZelmorButton {
        objectName: "contactSupport"
        Layout.alignment: Qt.AlignHCenter
        visible: page.support
        enabled: page.supportOpen
        icon.source: Qt.resolvedUrl("icons/open_new.svg")
        text: page.config.supportButton !== "" ? page.config.supportButton
            : Copy.tr("ارتباط با پشتیبانی", "Contact support")
        onClicked: {
            if (!page.links.open(page.supportUrl)) page.feedback.showSafeError(undefined)
        }
    }
}
