// Full-window intro pages over a screen: each page an image; a tap moves to
// the next page (as a swipe would); on the last page a skip button covering
// the page closes them and tells the delegate.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include <vector>

namespace ui {

class IntroPages;
class Button;

class IntroPagesDelegate {
public:
    virtual ~IntroPagesDelegate() = default;
    virtual void introDidFinish(IntroPages* intro) { Q_UNUSED(intro); }
    virtual void introPageAppeared(IntroPages* intro, int index) { Q_UNUSED(intro); Q_UNUSED(index); }
};

class IntroPages : public QWidget {
    Q_OBJECT
public:
    IntroPages(const std::vector<QPixmap>& pages, QWidget* parent);
    // Pages named by image resource: each is decoded when first drawn, so
    // the later pages cost nothing until they are shown.
    IntroPages(const QStringList& imageNames, QWidget* parent);

    void setDelegate(IntroPagesDelegate* delegate) { delegate_ = delegate; }
    // Clear by default: a page whose image is missing shows what lies below.
    void setBackgroundColor(const QColor& color) { background_ = color; update(); }
    QColor backgroundColor() const { return background_; }
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int currentPage() const { return current_; }
    Button* skipButton() const { return skip_; }
    bool isSkipButtonShown() const;
    // Shows the pages over the parent (the duration is kept for callers).
    void showInView(QWidget* view, double animateDuration);
    void nextPage();
    void finish();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    IntroPages(std::vector<QPixmap> pages, QStringList names, QWidget* parent);
    const QPixmap& page(int index);

    std::vector<QPixmap> pages_;
    QStringList names_;  // pages still to decode, by index (empty once decoded)
    int current_ = 0;
    Button* skip_ = nullptr;
    IntroPagesDelegate* delegate_ = nullptr;
    QColor background_ = Qt::transparent;
};

}  // namespace ui
