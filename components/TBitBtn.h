#pragma once

#include <QImage>
#include <QPushButton>

#include <functional>

// A push button with a 16 x 16 glyph left of its caption. The caption's "&" marks
// the access key: with Alt it clicks from anywhere in the window, without Alt
// while any button of the window has the focus.
class TBitBtn : public QPushButton
{
    Q_OBJECT

public:
    explicit TBitBtn(QWidget *parent = nullptr);

    std::function<void(QObject *Sender)> OnClick;

    // Two 16 x 16 images side by side: enabled, disabled. The colour of the bottom-left
    // pixel is transparent: the face the style draws shows through.
    void setGlyph(const QImage &glyph);
    // The half in use, with its transparent colour fully transparent.
    QImage glyphShown() const;
    QChar accessKey() const;

    static constexpr int kGlyphSize = 16;
    static constexpr int kSpacing = 4;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QList<TBitBtn *> siblings() const;
    void focusNeighbour(int step);

    QImage m_glyph;
};
