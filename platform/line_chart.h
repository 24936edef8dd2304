// The line chart that shows the live waveform. (Still a flat placeholder.)
#pragma once

#include <QWidget>

class LineChart : public QWidget {
    Q_OBJECT
public:
    explicit LineChart(QWidget *parent = nullptr);
};
