// Paths shown in too little room: the middle of the folder part gives way
// and the file name stays whole ("/recordings/…/entrance/0800.mpg"), for the
// list's File Path column and the Target Path line.
//
// Threading: GUI thread only.
#pragma once

#include <QLabel>
#include <QStyledItemDelegate>

class QFontMetrics;

namespace vidorra {

// path as it fits into width pixels: whole when it fits, else with the
// middle of its folders elided; only a name wider than width itself loses
// its middle.
QString ElidePathKeepingName(const QString& path, const QFontMetrics& metrics, int width);

// Draws a column of paths with ElidePathKeepingName.
class PathElideDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A label "prefix path" whose path is elided to the label's width (the
// tooltip has it whole); the label takes what room the layout gives it.
class PathLabel : public QLabel {
public:
    explicit PathLabel(QWidget* parent = nullptr);
    void SetParts(const QString& prefix, const QString& path);
    QString FullText() const { return m_prefix + m_path; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Fit();

    QString m_prefix;
    QString m_path;
};

}  // namespace vidorra
