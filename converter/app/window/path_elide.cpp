#include "converter/app/window/path_elide.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

namespace vidorra {

QString ElidePathKeepingName(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width) return path;
    const int slash = path.lastIndexOf('/');
    const QString name = path.mid(slash + 1);
    const int nameWidth = metrics.horizontalAdvance(name);
    if (slash < 0 || nameWidth > width) return metrics.elidedText(name, Qt::ElideMiddle, std::max(width, 0));
    const int room = width - nameWidth;
    const QString folder = metrics.elidedText(path.left(slash + 1), Qt::ElideMiddle, room);
    // Room for the name alone: the name is what tells the rows apart.
    if (folder.isEmpty() || metrics.horizontalAdvance(folder) > room) return name;
    return folder + name;
}

void PathElideDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const QStyle* style = option->widget != nullptr ? option->widget->style() : QApplication::style();
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget).width();
    // Less a little, so the style's own eliding never cuts again.
    option->text = ElidePathKeepingName(option->text, option->fontMetrics, room - 2);
    option->textElideMode = Qt::ElideNone;
}

PathLabel::PathLabel(QWidget* parent) : QLabel(parent) {
    // However long the path, the label takes the width the layout gives it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void PathLabel::SetParts(const QString& prefix, const QString& path) {
    m_prefix = prefix;
    m_path = path;
    setToolTip(path);
    Fit();
}

QSize PathLabel::minimumSizeHint() const { return QSize(1, QLabel::minimumSizeHint().height()); }

void PathLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    Fit();
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void PathLabel::Fit() {
    // Before the layout has given it a width the label has none to fit into.
    if (!isVisible()) {
        setText(FullText());
        return;
    }
    const QFontMetrics metrics = fontMetrics();
    const int room = contentsRect().width() - metrics.horizontalAdvance(m_prefix);
    const QString text = m_prefix + ElidePathKeepingName(m_path, metrics, room);
    if (text != QLabel::text()) setText(text);
}

}  // namespace vidorra
