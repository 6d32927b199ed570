#pragma once

#include <QString>
#include <QStringView>

namespace skarnel {

// Whether a scheme, already in lower case as a parsed address gives it, is one of the web's: http
// or https, the only addresses the program loads and whose pages it reads.
inline bool isWebScheme(QStringView scheme)
{
    return scheme == u"http" || scheme == u"https";
}

// `address` without the user name and password it may hold ("http://user:secret@host/" gives
// "http://host/"), and otherwise exactly as written: what is shown, compared and reported of an
// address typed with a login.
inline QString withoutUserInfo(const QString &address)
{
    const qsizetype authority = address.indexOf(QLatin1String("://"));
    if (authority < 0)
        return address;
    const qsizetype begin = authority + 3;
    qsizetype end = begin;
    while (end < address.size() && address[end] != u'/' && address[end] != u'?'
           && address[end] != u'#' && address[end] != u'\\')
        ++end;
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < begin)
        return address;
    return address.first(begin) + address.sliced(at + 1);
}

} // namespace skarnel
