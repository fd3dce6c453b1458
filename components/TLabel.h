#pragma once

#include <QLabel>

// A caption centred at the top of its rectangle, on the window colour.
class TLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TLabel(QWidget *parent = nullptr);
};
