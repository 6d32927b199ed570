#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

namespace skarnel {

// Whether a scheme, already in lower case as a parsed address gives it, is one of the web's: http
// or https, the only addresses the program loads and whose pages it reads.
inline bool isWebScheme(QStringView scheme)
{
    return scheme == u"http" || scheme == u"https";
}

// Whether the login written in `address` makes it ambiguous: the address holds an "@", a strict
// parse fails, and a tolerant one finds no host either (a "/", "?", "#" or "@" of the password
// ends the login early). What such an address names cannot be known, nor where its password ends.
inline bool hasAmbiguousLogin(const QString &address)
{
    if (!address.contains(QLatin1Char('@')) || QUrl(address, QUrl::StrictMode).isValid())
        return false;
    const QUrl tolerant(address, QUrl::TolerantMode);
    return !tolerant.isValid() || tolerant.host().isEmpty();
}

// `address` without the user name and password it may hold ("http://user:secret@host/" gives
// "http://host/"), as the URL parser reads them; an address without a login stays exactly as
// written. What is shown, compared, logged and reported of an address typed with a login. An
// address whose login is ambiguous keeps only what follows its last "@".
inline QString withoutUserInfo(const QString &address)
{
    if (!address.contains(QLatin1Char('@')))
        return address;
    if (hasAmbiguousLogin(address)) {
        const QUrl tolerant(address, QUrl::TolerantMode);
        const QString scheme = tolerant.scheme().isEmpty() ? QString() : tolerant.scheme() + u':';
        return scheme + QStringLiteral("//\u2026@") + address.sliced(address.lastIndexOf(u'@') + 1);
    }
    const QUrl tolerant(address, QUrl::TolerantMode);
    if (tolerant.userInfo().isEmpty())
        return address;
    return tolerant.adjusted(QUrl::RemoveUserInfo).toString();
}

} // namespace skarnel
