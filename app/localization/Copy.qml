pragma Singleton
import QtQuick
import Zelmor

// Every visible text is written at its point of use as a pair; tr picks the member for the
// interface language. Bindings that call tr re-evaluate when the language changes, because the
// language is read inside the call.
QtObject {
    readonly property bool persian: App.locale.persian

    function tr(persian, english) {
        return App.locale.persian ? persian : english
    }
}
