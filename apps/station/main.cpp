// The station's window program. Placeholder until the application shell lands.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel l("Spectrometer D1.40");
    l.show();
    return app.exec();
}
