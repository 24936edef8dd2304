// The level meter: a bar for each channel, from -60 dBFS at its foot to 0 at its top, with a peak
// mark across it and a clip mark above it that lights red. It knows numbers only: what it shows
// is what it is given, and a click on it is told (clicked), nothing more.
//
// Each bar is a widget of its own, so that a screen reader finds one object per channel: its name
// (单声道电平, 左声道电平, 右声道电平), its value the reading in dBFS through the toolkit's value
// interface, and its description 削波 while its clip mark is lit.
#pragma once

#include <QWidget>

#include <vector>

class LevelBar;

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    static constexpr double floorDb = -60; // the foot of the scale; anything quieter shows none
    static constexpr double topDb = 0;

    explicit LevelMeter(QWidget *parent = nullptr);

    // One bar for mono, two for stereo (left, then right); empty, their clip marks off.
    void setChannelCount(int count);
    int channelCount() const { return int(m_bars.size()); }
    // The reading of `channel` and its peak mark, in dBFS. Only a change repaints.
    void setLevel(int channel, double peakDb, double heldDb);
    void setClipped(int channel, bool clipped);
    bool clipped(int channel) const;
    double level(int channel) const;
    double held(int channel) const;
    // Every bar empty and every peak mark gone: nothing is being measured. The clip marks stay.
    void clearLevels();

    // Where a channel's bar and clip mark lie in the meter, and the level of a row of the bar (its
    // top row 0 dB, its bottom row -60).
    QRect barArea(int channel) const;
    QRect clipArea(int channel) const;
    double levelAtRow(int channel, int y) const;

signals:
    // A click on the meter, anywhere: the user has seen the clip marks.
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBars();
    const LevelBar *bar(int channel) const;

    std::vector<LevelBar *> m_bars;
    bool m_pressed = false;
};
