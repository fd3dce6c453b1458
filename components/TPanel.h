#pragma once

#include <QWidget>

// A button-face rectangle inside a one-pixel lowered frame.
class TPanel : public QWidget
{
    Q_OBJECT

public:
    explicit TPanel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
