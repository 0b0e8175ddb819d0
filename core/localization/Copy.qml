pragma Singleton
import QtQuick

// Every visible text is written at its point of use as a pair; tr picks the member for the
// interface language. The language is the engine's UI language (kept equal to the locale
// controller's by ToolkitTranslations); bindings that call tr read it, so they re-evaluate when
// it changes.
QtObject {
    readonly property bool persian: Qt.uiLanguage === "fa"

    function tr(persian, english) {
        return Qt.uiLanguage === "fa" ? persian : english
    }
}
