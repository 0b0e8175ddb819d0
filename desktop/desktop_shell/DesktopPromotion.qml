import QtQuick
import QtQuick.Layouts
import Zelmor
import Zelmor.Core

// The rail's promotion card: the service's promotion when the configuration turns it on, else
// the way to the plans. A promotion link opens in the browser only when the link policy allows.
ZelmorCard {
    id: promotion
    objectName: "promotion"

    // The holders; tests hand in their own.
    property var remoteConfig: App.remoteConfig
    property var links: App.links
    property var router: App.router
    property var feedback: App.feedback

    readonly property bool promoOn: remoteConfig.enabled("promo")
    readonly property string heading: promoOn && remoteConfig.promoTitle.length > 0
        ? remoteConfig.promoTitle : Copy.tr("خرید و تمدید سرویس", "Plans and renewal")
    readonly property string detail: promoOn ? remoteConfig.promoBody : ""

    padding: 12
    implicitHeight: row.implicitHeight + 2 * padding
    gradient: ["#211038", "#071E31"]
    Accessible.name: heading
    Accessible.description: detail
    action: function() {
        const link = promotion.remoteConfig.promoUrl.toString()
        if (!promotion.promoOn || link.length === 0) {
            promotion.router.push("/products")
            return
        }
        if (!promotion.links.open(promotion.remoteConfig.promoUrl))
            promotion.feedback.showSafeError(undefined)
    }

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10
        AppIcon { name: "gift"; size: 22; color: "#BF65F5" }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "promotionTitle"
                Layout.fillWidth: true
                text: promotion.heading
                color: "white"
                font.pixelSize: 11
                font.bold: true
                font.family: ZelmorTheme.fontFamily
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "promotionBody"
                Layout.fillWidth: true
                visible: text.length > 0
                text: promotion.detail
                color: ZelmorTheme.muted
                font.pixelSize: 10
                font.family: ZelmorTheme.fontFamily
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        AppIcon { name: "chevron"; size: 14; color: ZelmorTheme.muted }
    }
    FocusRing { target: promotion; radius: 22 }
}
