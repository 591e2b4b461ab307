// The yardstick of the start-up benchmark: the least a Qt 6 Widgets program
// with a main window and a menu bar does before its window shows.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Minimal");
    window.menuBar()->addMenu("&File")->addAction("E&xit", &app, &QApplication::quit);
    window.menuBar()->addMenu("&Help");
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
