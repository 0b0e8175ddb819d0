import QtQuick
import Zelmor

// The desktop window frame around every page. A plain frame for now; the navigation rail
// highlights `path` once it is added.
Item {
    id: frame

    // The current location's path.
    property string path: "/"
    default property alias content: pageArea.data

    Item {
        id: pageArea
        anchors.fill: parent
    }
}
