import QtQuick
import QtTest
import Zelmor
import Zelmor.Core

// The rail's promotion card over stand-ins for the configuration, the link opener, the router
// and the message bar.
TestCase {
    id: testCase
    name: "Promotion"
    when: windowShown
    visible: true
    width: 300
    height: 200

    Component {
        id: fakeConfig
        QtObject {
            property bool promo: false
            property string promoTitle: ""
            property string promoBody: ""
            property url promoUrl: ""
            function enabled(feature) { return feature === "promo" && promo }
        }
    }
    Component {
        id: fakeLinks
        QtObject {
            property var opened: []
            // What the link policy and the browser say.
            property bool accepts: true
            function open(link) { opened.push(link.toString()); return accepts }
        }
    }
    Component {
        id: fakeRouter
        QtObject {
            property var calls: []
            function push(location) { calls.push("push " + location) }
        }
    }
    Component {
        id: fakeFeedback
        QtObject {
            property int errors: 0
            function showSafeError(error) { if (error === undefined) errors += 1 }
        }
    }
    Component { id: card; DesktopPromotion { width: 162 } }

    function make(config) {
        const parts = {
            remoteConfig: createTemporaryObject(fakeConfig, testCase, config || {}),
            links: createTemporaryObject(fakeLinks, testCase),
            router: createTemporaryObject(fakeRouter, testCase),
            feedback: createTemporaryObject(fakeFeedback, testCase)
        }
        parts.card = createTemporaryObject(card, testCase, parts)
        return parts
    }

    function init() {
        App.locale.select("en")
    }

    function test_without_a_promotion_it_leads_to_the_plans_data() {
        return [
            { tag: "no configuration", config: {} },
            { tag: "promotion off", config: { promoTitle: "Sale", promoBody: "Now", promoUrl: "https://127.0.0.1/x" } },
            { tag: "promotion without a link", config: { promo: true, promoTitle: "Sale" } }
        ]
    }

    function test_without_a_promotion_it_leads_to_the_plans(data) {
        const p = make(data.config)
        const title = findChild(p.card, "promotionTitle")
        compare(title.text, data.config.promo ? "Sale" : "Plans and renewal")
        compare(findChild(p.card, "promotionBody").visible, false)
        mouseClick(p.card)
        compare(p.router.calls, ["push /products"])
        compare(p.links.opened, [])
        App.locale.select("fa")
        if (!data.config.promo) compare(title.text, "خرید و تمدید سرویس")
    }

    function test_a_promotion_opens_its_link_through_the_policy() {
        const p = make({ promo: true, promoTitle: "Double data", promoBody: "Renew before Sunday", promoUrl: "https://127.0.0.1/promo" })
        compare(findChild(p.card, "promotionTitle").text, "Double data")
        const body = findChild(p.card, "promotionBody")
        verify(body.visible)
        compare(body.text, "Renew before Sunday")
        compare(body.maximumLineCount, 2)
        p.card.forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(p.links.opened, ["https://127.0.0.1/promo"])
        compare(p.router.calls, [])
        compare(p.feedback.errors, 0)
        // Refused by the policy, or the browser fails: the generic message, nothing else.
        p.links.accepts = false
        mouseClick(p.card)
        compare(p.feedback.errors, 1)
        compare(p.router.calls, [])
    }
}
