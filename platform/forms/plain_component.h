// The face of a form component that has no function on screen: a bordered child window painted
// plain grey. The form places such components outside the window's visible area.
#pragma once

#include <QWidget>

class PlainComponent : public QWidget {
    Q_OBJECT
public:
    explicit PlainComponent(QWidget *parent = nullptr);

    static constexpr QColor faceColour{212, 208, 200};

protected:
    void paintEvent(QPaintEvent *event) override;
};
