// A full-window photo browser: one page per photo (an image or an address
// loaded through ImageView's loader), an index label "2 / 7", swipes or
// the arrow keys to page, a tap to close. Photos remember the view they
// came from (for the zoom). A long press on a page calls a hook with the
// page's index. Shown without a modal loop over the given window.
#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

namespace ui {

class LongPressGestureRecognizer;
class TapGestureRecognizer;

struct BrowserPhoto {
    QImage image;             // shown when set
    QUrl url;                 // loaded when there is no image
    QPointer<QWidget> srcView;  // the thumbnail the photo opens from
};

class PhotoBrowser : public QWidget {
    Q_OBJECT
public:
    PhotoBrowser(QList<BrowserPhoto> photos, int currentIndex = 0);
    ~PhotoBrowser() override;

    const QList<BrowserPhoto>& photos() const { return photos_; }
    int count() const { return photos_.size(); }
    // The page shown (an index out of range is clamped).
    int currentIndex() const { return current_; }
    void setCurrentIndex(int index);
    bool showNextPhoto();      // false on the last page
    bool showPreviousPhoto();  // false on the first page
    // "3 / 7"
    QString indexText() const;
    // The widget showing page `index` (an ImageView).
    QWidget* pageAt(int index) const;

    // Called with the current index on a long press on a page.
    void setLongPressHandler(std::function<void(int index)> handler) { longPress_ = std::move(handler); }
    // Called once when the browser closes.
    void setDismissHandler(std::function<void()> handler) { onDismiss_ = std::move(handler); }

    // Lays the browser over the window of `over` (the key window when null).
    void show(QWidget* over = nullptr);
    void dismiss();

    static PhotoBrowser* current();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void loadPage(int index);
    QList<BrowserPhoto> photos_;
    int current_ = 0;
    QStackedWidget* pages_ = nullptr;
    QLabel* indexLabel_ = nullptr;
    QPoint pressAt_;
    std::function<void(int)> longPress_;
    std::function<void()> onDismiss_;
    LongPressGestureRecognizer* longPressRecognizer_ = nullptr;
    bool dismissed_ = false;
};

}  // namespace ui
