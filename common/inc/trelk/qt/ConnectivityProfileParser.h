// Reads the connectivity profile with QXmlStreamReader, section by section in a fixed order
// (SERVERS, SESSION, LOCATIONS, AUTOUPDATE, AUTOUPDATE_MAC, AUTOUPDATE_LINUX, ServerIpCheck,
// LocalNetCheck). Each section is sought wherever it stands and may be absent; inside a section
// the compact form is required (no whitespace between the children of an entry). A document
// that is not well-formed XML fails as a whole.
#pragma once

#include <string>

#include <QByteArray>
#include <QString>

#include "trelk/qt/ConnectivityProfile.h"

class QXmlStreamReader;

namespace trelk::qt {

class ConnectivityProfileParser
{
public:
    /// Reads text (up to a first NUL) into the record; true on success. The record is not
    /// cleared first (ProfileManager starts each download with a fresh parser).
    bool Parse(const std::string& text);
    /// The same on a downloaded body, read in place: a gateway's profile may be as large as
    /// the HTTP client's cap, so the document is never copied whole.
    bool Parse(const QByteArray& bytes);
    const ConnectivityProfile& profile() const { return m_profile; }

private:
    bool ParseServers(QXmlStreamReader& reader);
    bool ParseSitem(QXmlStreamReader& reader);
    bool ParseSessionPolicy(QXmlStreamReader& reader);
    bool ParseLocations(QXmlStreamReader& reader);
    bool ParseWinPackages(QXmlStreamReader& reader);
    bool ParseMacPackages(QXmlStreamReader& reader);
    bool ParseLinuxPackages(QXmlStreamReader& reader);
    bool ParseValidVsIP(QXmlStreamReader& reader);
    bool ParseLANSubnetRange(QXmlStreamReader& reader);
    bool ParseUpdateItems(QXmlStreamReader& reader, const QString& section, std::vector<UpdatePackage>& into);
    bool ParsePolicyGroup(QXmlStreamReader& reader, const QString& group, std::string* first, const QString& second,
                          std::string* secondValue);
    /// Seeks the start tag of name, lets read take its content and expects the end tag next. An
    /// absent element is no fault: true without calling read (found, when given, tells the two apart).
    template <typename Read>
    bool readSection(QXmlStreamReader& reader, const QString& name, Read&& read, bool* found = nullptr);
    bool XmlSeekStartElement(QXmlStreamReader& reader, const QString& name);
    bool XmlSeekEndElement(QXmlStreamReader& reader, const QString& name);
    /// XmlSeekEndElement, logging "Malformed XML. </name> not found" when the end tag is not next.
    bool CloseElement(QXmlStreamReader& reader, const QString& name);

    ConnectivityProfile m_profile;
};

}  // namespace trelk::qt
