// The baseline of bench/app_start: the least a Qt Widgets program does to put
// a window on the screen. Opens one window of the size given as WIDTHxHEIGHT
// and, once it has been drawn, prints "first-paint WxH CPU" (CPU: the
// process's CPU seconds so far) and quits, as the app does under
// PAVO_EXIT_AFTER_FIRST_PAINT=1.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Qt::white);
        if (painted_) return;
        painted_ = true;
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                std::printf("first-paint %dx%d %.6f\n", width(), height(), processCpuSeconds());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int width = 390, height = 844;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: bench_app_start_window WIDTHxHEIGHT\n");
        return 2;
    }
    Window window;
    window.resize(width, height);
    window.show();
    return app.exec();
}
