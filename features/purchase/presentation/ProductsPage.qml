import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelmor.Core

// The service's plans. Choosing one asks the service for a checkout and opens the Zelmor bot,
// where the purchase is completed; signed out, the screen offers sign-in instead.
ZelmorPage {
    id: page
    objectName: "productsPage"
    spacing: 16

    // The holders; tests hand in their own.
    property var auth: App.auth
    property var products: App.products
    property var checkout: App.checkout
    property var feedback: App.feedback
    property var router: App.router

    // ProductsState: the product whose checkout is being prepared, or "".
    property string preparingId: ""

    readonly property bool signedIn: auth.signedIn
    readonly property bool showSpinner: signedIn && products.loading && !products.hasValue
    readonly property bool showError: signedIn && products.failed && !products.loading
    readonly property bool showList: signedIn && products.hasValue && !showError

    function buy(productId) {
        if (preparingId !== "") return
        preparingId = productId
        checkout.launch(productId, "")
    }

    // The price in the process's number format, then the currency word of the language.
    function price(toman) {
        return Number(toman).toLocaleString(Qt.locale(), "f", 0) + " " + Copy.tr("تومان", "toman")
    }

    Connections {
        target: page.checkout
        function onFinished(productId, accountId, error) {
            if (productId !== page.preparingId) return
            if (error !== undefined && error !== null) page.feedback.showSafeError(undefined)
            page.preparingId = ""
        }
    }

    StatusPanel {
        objectName: "signedOutPanel"
        Layout.fillWidth: true
        Layout.preferredHeight: 380
        visible: !page.signedIn
        icon: "qrc:/qt/qml/Zelmor/Core/icons/bag.svg"
        title: Copy.tr("پلن مناسب شما", "A plan for you")
        body: Copy.tr("برای مشاهده محصولات قابل خرید، وارد شوید.", "Sign in to view available plans.")
        action: function() { page.router.push("/login") }
        actionLabel: Copy.tr("ورود", "Sign in")
    }

    BusyIndicator {
        objectName: "productsSpinner"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 80
        visible: page.showSpinner
        running: visible
    }

    StatusPanel {
        objectName: "productsErrorPanel"
        Layout.fillWidth: true
        Layout.preferredHeight: 380
        visible: page.showError
        icon: "qrc:/qt/qml/Zelmor/Core/icons/cloud_off.svg"
        title: Copy.tr("فروشگاه در دسترس نیست", "Store unavailable")
        body: Copy.tr("کمی بعد دوباره تلاش کنید.", "Please try again shortly.")
        action: function() { page.products.reload() }
    }

    Label {
        objectName: "productsTitle"
        visible: page.showList
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("اینترنت، به انتخاب شما", "Connectivity, your way")
        font.pixelSize: 26
        font.weight: Font.Bold
        color: ZelmorTheme.text
    }
    Label {
        visible: page.showList
        Layout.fillWidth: true
        Layout.topMargin: -8
        wrapMode: Text.Wrap
        text: Copy.tr("انتخاب در اپ، تکمیل امن خرید در ربات زلمور.",
                      "Choose here. Complete your purchase securely in the Zelmor bot.")
        color: ZelmorTheme.muted
    }

    StatusPanel {
        objectName: "noProductsPanel"
        Layout.fillWidth: true
        Layout.preferredHeight: 320
        visible: page.showList && page.products.products.length === 0
        icon: "qrc:/qt/qml/Zelmor/Core/icons/box.svg"
        title: Copy.tr("در حال حاضر پلنی برای فروش نیست", "No plans are currently available")
        body: Copy.tr("بعداً دوباره بررسی کنید.", "Please check again later.")
    }

    Repeater {
        model: page.showList ? page.products.products : []
        delegate: ZelmorCard {
            id: card
            required property var modelData
            readonly property bool preparing: page.preparingId === modelData.id
            objectName: "product:" + modelData.id
            Layout.fillWidth: true
            implicitHeight: column.implicitHeight + 2 * padding
            padding: 18
            Accessible.name: modelData.title

            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 10

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    AppIcon { name: "cloud"; size: 24; color: ZelmorTheme.cyan }
                    Label {
                        objectName: "productTitle"
                        Layout.fillWidth: true
                        text: card.modelData.title
                        wrapMode: Text.Wrap
                        font.pixelSize: 19
                        font.bold: true
                        color: ZelmorTheme.text
                    }
                }
                Label {
                    objectName: "productPrice"
                    text: page.price(card.modelData.priceToman)
                    font.pixelSize: 24
                    font.bold: true
                    color: ZelmorTheme.text
                }
                Label {
                    objectName: "productDuration"
                    visible: card.modelData.durationDays !== undefined
                    text: visible ? Number(card.modelData.durationDays).toLocaleString(Qt.locale(), "f", 0)
                                    + Copy.tr(" روز", " days") : ""
                    color: ZelmorTheme.muted
                }
                ZelmorButton {
                    objectName: "buyButton"
                    Layout.fillWidth: true
                    enabled: page.preparingId === "" && card.modelData.enabled
                    text: card.preparing ? Copy.tr("در حال آمادهسازی…", "Preparing…")
                                         : Copy.tr("ادامه خرید در تلگرام", "Continue purchase in Telegram")
                    Accessible.name: card.modelData.title + ", " + text
                    onClicked: page.buy(card.modelData.id)
                }
            }
        }
    }

    Label {
        objectName: "closingNote"
        visible: page.showList
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: Copy.tr("قیمت نهایی و تخفیف در ربات دوباره بررسی میشود.",
                      "The final price and discounts are confirmed in the bot.")
        font.pixelSize: 12
        color: ZelmorTheme.muted
    }
}
