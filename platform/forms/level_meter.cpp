#include "platform/forms/level_meter.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int margin = 2;      // around the bars, and between two
constexpr int clipHeight = 10; // the clip mark atop each bar
constexpr int markHeight = 2;  // the peak mark

const QColor emptyColour(32, 32, 32);
const QColor lowColour(40, 180, 70);    // below -12 dBFS
const QColor highColour(230, 190, 40);  // -12 to -3
const QColor loudColour(240, 110, 30);  // above -3
const QColor markColour(250, 250, 250); // the peak mark
const QColor clipOffColour(70, 20, 20);
const QColor clipOnColour(230, 0, 0);

QString ChannelName(int channel, int count) {
    if (count == 1)
        return QStringLiteral("单声道电平");
    return channel == 0 ? QStringLiteral("左声道电平") : QStringLiteral("右声道电平");
}

} // namespace

// One channel's bar, clip mark on top. The meter places it and forwards nothing: a click on a
// bar goes on to the meter, as the bar takes none.
class LevelBar : public QWidget {
    Q_OBJECT
public:
    explicit LevelBar(QWidget *parent)
        : QWidget(parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    QRect barArea() const {
        return {0, clipHeight + margin, width(), std::max(height() - clipHeight - margin, 1)};
    }
    QRect clipArea() const { return {0, 0, width(), clipHeight}; }
    int rowOf(double db) const {
        const QRect area = barArea();
        const double share = (LevelMeter::topDb - db) / (LevelMeter::topDb - LevelMeter::floorDb);
        return area.top() + int(std::lround(share * area.height()));
    }
    double levelAtRow(int y) const {
        const QRect area = barArea();
        return LevelMeter::topDb -
               double(y - area.top()) / area.height() * (LevelMeter::topDb - LevelMeter::floorDb);
    }

    // The row a level reaches, or none (-1) below the scale's foot.
    int shownRow(double db) const {
        return db > LevelMeter::floorDb ? rowOf(std::min(db, LevelMeter::topDb)) : -1;
    }
    // The reading, held to the scale: what the screen and the screen reader are told.
    double shownLevel() const {
        return std::clamp(m_level, LevelMeter::floorDb, LevelMeter::topDb);
    }

    // Repaints only when a row of the picture changes: most new readings move nothing on screen.
    void set(double level, double held) {
        if (level == m_level && held == m_held)
            return;
        const long before = std::lround(shownLevel());
        const int barBefore = shownRow(m_level);
        const int markBefore = shownRow(m_held);
        m_level = level;
        m_held = held;
        if (shownRow(m_level) != barBefore || shownRow(m_held) != markBefore)
            update();
        if (QAccessible::isActive() && std::lround(shownLevel()) != before) {
            QAccessibleValueChangeEvent changed(this, shownLevel());
            QAccessible::updateAccessibility(&changed);
        }
    }
    void setClipped(bool clipped) {
        if (clipped == m_clipped)
            return;
        m_clipped = clipped;
        setAccessibleDescription(clipped ? QStringLiteral("削波") : QString());
        update();
    }
    double level() const { return m_level; }
    double held() const { return m_held; }
    bool clipped() const { return m_clipped; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(clipArea(), m_clipped ? clipOnColour : clipOffColour);
        const QRect area = barArea();
        painter.fillRect(area, emptyColour);
        // The bar in three colours, each from its band's foot up to the reading.
        if (m_level > LevelMeter::floorDb) {
            const int top = rowOf(shownLevel());
            const std::pair<double, QColor> bands[] = {
                {-12, lowColour}, {-3, highColour}, {LevelMeter::topDb, loudColour}};
            int foot = area.bottom() + 1;
            for (const auto &[ceiling, colour] : bands) {
                const int bandTop = std::max(top, rowOf(ceiling));
                if (bandTop < foot)
                    painter.fillRect(QRect(area.left(), bandTop, area.width(), foot - bandTop),
                                     colour);
                foot = std::min(foot, bandTop);
            }
        }
        if (m_held > LevelMeter::floorDb) {
            const int row = rowOf(std::min(m_held, LevelMeter::topDb));
            painter.fillRect(QRect(area.left(), std::min(row, area.bottom() + 1 - markHeight),
                                   area.width(), markHeight),
                             markColour);
        }
    }

private:
    double m_level = -1000;
    double m_held = -1000;
    bool m_clipped = false;
};

namespace {

// The bar's value interface: the reading in dBFS on the meter's scale, for reading only. A
// progress bar to a screen reader: the toolkit's nearest role for a level that is only read.
class LevelBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit LevelBarAccessible(LevelBar *bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override {
        return std::round(static_cast<const LevelBar *>(widget())->shownLevel() * 10) / 10;
    }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return LevelMeter::topDb; }
    QVariant minimumValue() const override { return LevelMeter::floorDb; }
    QVariant minimumStepSize() const override { return 0.1; }
};

QAccessibleInterface *LevelBarFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("LevelBar") && object != nullptr && object->isWidgetType())
        return new LevelBarAccessible(static_cast<LevelBar *>(object));
    return nullptr;
}

} // namespace

LevelMeter::LevelMeter(QWidget *parent)
    : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&LevelBarFactory);
        return true;
    }();
    (void)factoryInstalled;
    setAccessibleName(QStringLiteral("电平表"));
    setChannelCount(1);
}

void LevelMeter::setChannelCount(int count) {
    count = std::clamp(count, 1, 2);
    if (count == channelCount())
        return;
    for (LevelBar *bar : m_bars)
        delete bar;
    m_bars.clear();
    for (int c = 0; c < count; ++c) {
        auto *bar = new LevelBar(this);
        bar->setAccessibleName(ChannelName(c, count));
        m_bars.push_back(bar);
    }
    placeBars();
    for (LevelBar *bar : m_bars)
        bar->show();
}

void LevelMeter::setLevel(int channel, double peakDb, double heldDb) {
    if (channel >= 0 && channel < channelCount())
        m_bars[std::size_t(channel)]->set(peakDb, heldDb);
}

void LevelMeter::setClipped(int channel, bool clipped) {
    if (channel >= 0 && channel < channelCount())
        m_bars[std::size_t(channel)]->setClipped(clipped);
}

const LevelBar *LevelMeter::bar(int channel) const {
    return channel >= 0 && channel < channelCount() ? m_bars[std::size_t(channel)] : nullptr;
}

bool LevelMeter::clipped(int channel) const {
    const LevelBar *b = bar(channel);
    return b != nullptr && b->clipped();
}

double LevelMeter::level(int channel) const {
    const LevelBar *b = bar(channel);
    return b != nullptr ? b->level() : floorDb - 1;
}

double LevelMeter::held(int channel) const {
    const LevelBar *b = bar(channel);
    return b != nullptr ? b->held() : floorDb - 1;
}

void LevelMeter::clearLevels() {
    for (LevelBar *b : m_bars)
        b->set(floorDb - 1, floorDb - 1);
}

QRect LevelMeter::barArea(int channel) const {
    const LevelBar *b = bar(channel);
    return b != nullptr ? b->barArea().translated(b->pos()) : QRect();
}

QRect LevelMeter::clipArea(int channel) const {
    const LevelBar *b = bar(channel);
    return b != nullptr ? b->clipArea().translated(b->pos()) : QRect();
}

double LevelMeter::levelAtRow(int channel, int y) const {
    const LevelBar *b = bar(channel);
    return b != nullptr ? b->levelAtRow(y - b->y()) : floorDb - 1;
}

// Side by side, the margin around and between them.
void LevelMeter::placeBars() {
    const int count = channelCount();
    const int inner = std::max(width() - margin * (count + 1), count);
    for (int c = 0; c < count; ++c) {
        const int left = margin + c * (margin + inner / count);
        m_bars[std::size_t(c)]->setGeometry(left, margin, inner / count,
                                            std::max(height() - 2 * margin, 1));
    }
}

void LevelMeter::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    placeBars();
}

void LevelMeter::mousePressEvent(QMouseEvent *event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a press and a release of the left button within the meter, as a button's.
void LevelMeter::mouseReleaseEvent(QMouseEvent *event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        emit clicked();
}

#include "level_meter.moc"
