#pragma once

#include <QIcon>
#include <QList>

// A list of pictures addressed by index, shared by menus, tool bars, tabs and lists.
class ImageList
{
public:
    void add(const QIcon &icon) { m_icons.append(icon); }
    int count() const { return int(m_icons.size()); }
    // The picture at the index; a null icon for an index outside the list (e.g. -1 = none).
    QIcon icon(int index) const
    {
        return index >= 0 && index < m_icons.size() ? m_icons.at(index) : QIcon();
    }
    QIcon operator[](int index) const { return icon(index); }
    const QList<QIcon> &icons() const { return m_icons; }

private:
    QList<QIcon> m_icons;
};
