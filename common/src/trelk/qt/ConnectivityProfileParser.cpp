/*
 * Parses a connectivity profile XML document into m_profile section by section, in a fixed order,
 * with one forward-only QXmlStreamReader. Each ParseX method scans forward to its section's start
 * tag, counts a missing section as success, reads the section's children and then requires its end
 * tag. A missing section leaves the reader at the end of the document, so every later section is
 * also reported absent. Children holding only text go through readFlat with a table of Field
 * entries that say where each text goes. Once all steps are done, the rest of the stream is read
 * through so that malformed XML still fails.
 */
#include "trelk/qt/ConnectivityProfileParser.h"

#include <QBuffer>
#include <QByteArray>
#include <QXmlStreamReader>

#include "ULogEscape.h"
#include "trelk/qt/LogSite.h"

namespace trelk::qt {

namespace {

std::string textOf(QXmlStreamReader& reader)
{
    // readElementText leaves the reader on the element's end tag, which is why callers call
    // readNext afterwards.
    return reader.readElementText().toStdString();
}

// True while the reader stands on a child of own: not at the end, at no end tag, at no start
// tag of own's name.
bool within(const QXmlStreamReader& reader, const QString& own)
{
    // Whitespace between tags is a token with an empty name and so counts as a child, which means
    // the layout must have no text between tags. A start tag named own stops the loop so that the
    // caller's outer loop handles that sibling.
    return !reader.atEnd() && !reader.isEndElement() && reader.name() != own;
}

// One child element of a flat loop: its text goes into a member, a list, or only the log.
struct Field {
    const char* name;
    std::string* text = nullptr;
    std::vector<std::string>* list = nullptr;
    const char* detail = nullptr;  // logged with the text
};

// The children of an element written in the compact form, up to its end tag (or a start tag
// of its own name). False at a child that is not one of fields.
bool readFlat(QXmlStreamReader& reader, const QString& own, std::initializer_list<Field> fields)
{
    // For <SITEM><ADDRESS>a</ADDRESS><ALIAS>b</ALIAS></SITEM>, "a" is read from ADDRESS, readNext
    // moves to ALIAS, "b" is read, and the loop stops on </SITEM>, leaving that end tag for
    // CloseElement.
    while (within(reader, own)) {
        const QString name = reader.name().toString();
        const Field* field = nullptr;
        for (const Field& candidate : fields)
            if (name == QLatin1String(candidate.name))
                field = &candidate;
        if (!field) {
            EPI_LOG_ERROR("Unexpected XML tag", name);
            return false;
        }
        const std::string text = textOf(reader);
        if (field->detail)
            EPI_LOG_DETAIL(field->detail, SEscapeForLog(text));  // the gateway's text
        if (field->text)
            *field->text = text;
        if (field->list)
            field->list->push_back(text);
        reader.readNext();
    }
    return true;
}

}  // namespace

bool ConnectivityProfileParser::Parse(const std::string& text)
{
    // qstrlen stops at the first NUL; fromRawData does not copy, which holds only because text
    // outlives this synchronous call.
    return Parse(QByteArray::fromRawData(text.c_str(), static_cast<int>(qstrlen(text.c_str()))));
}

bool ConnectivityProfileParser::Parse(const QByteArray& bytes)
{
    // Given the bytes whole, the reader would decode all of them into one UTF-16 buffer;
    // through a device it decodes piece by piece. The view ends at a first NUL.
    QBuffer device;
    // qstrnlen never reads past bytes.size(), and the buffer wraps the raw data without a copy.
    device.setData(QByteArray::fromRawData(bytes.constData(), static_cast<int>(qstrnlen(bytes.constData(), bytes.size()))));
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    struct Step {
        bool (ConnectivityProfileParser::*parse)(QXmlStreamReader&);
        const char* failure;
    };
    static const Step steps[] = {
        {&ConnectivityProfileParser::ParseServers, "Failed to parse servers"},
        {&ConnectivityProfileParser::ParseSessionPolicy, "Failed to session policy"},
        {&ConnectivityProfileParser::ParseLocations, "Location parsing failed"},
        {&ConnectivityProfileParser::ParseWinPackages, "Windows auto update package parsing failed"},
        {&ConnectivityProfileParser::ParseMacPackages, "MAC auto update package parsing failed"},
        {&ConnectivityProfileParser::ParseLinuxPackages, "Linux auto update package parsing failed"},
        {&ConnectivityProfileParser::ParseValidVsIP, "Valid Virtual Server IP parsing failed"},
        {&ConnectivityProfileParser::ParseLANSubnetRange, "Local subnet range parsing failed"},
    };
    for (const Step& step : steps) {
        // The first failing step ends the parse, and m_profile keeps whatever earlier steps
        // stored.
        if (!(this->*step.parse)(reader)) {
            EPI_LOG_ERROR(step.failure);
            return false;
        }
    }
    // The rest of the document must be well-formed too: a cut-off or broken profile is no
    // profile, whatever sections were read before the fault.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError()) {
        EPI_LOG_ERROR("Malformed XML document", reader.errorString());
        return false;
    }
    return true;
}

bool ConnectivityProfileParser::XmlSeekStartElement(QXmlStreamReader& reader, const QString& name)
{
    while (!reader.atEnd()) {
        if (reader.isStartElement() && reader.name() == name) {
            // Leaves the reader on the first token inside the element, where section readers
            // expect to start.
            reader.readNext();
            return true;
        }
        reader.readNext();
    }
    EPI_LOG_ERROR("Element not found", name);
    return false;
}

bool ConnectivityProfileParser::CloseElement(QXmlStreamReader& reader, const QString& name)
{
    if (XmlSeekEndElement(reader, name))
        return true;
    EPI_LOG_ERROR(formatMessage("Malformed XML. </%1> not found", name));
    return false;
}

bool ConnectivityProfileParser::XmlSeekEndElement(QXmlStreamReader& reader, const QString& name)
{
    // Does not scan: the reader must already stand on the end tag, so any child left unread makes
    // this fail.
    if (reader.isEndElement() && reader.name() == name) {
        reader.readNext();
        return true;
    }
    EPI_LOG_ERROR("Next one isn't end element (current,requested)", reader.name().toString(), name);
    return false;
}

template <typename Read>
bool ConnectivityProfileParser::readSection(QXmlStreamReader& reader, const QString& name, Read&& read, bool* found)
{
    const bool present = XmlSeekStartElement(reader, name);
    if (found)
        *found = present;
    if (!present)
        return true;
    // read starts on the first child and must leave the reader on the section's end tag; found
    // lets callers tell an absent section from an empty one.
    return read() && CloseElement(reader, name);
}

bool ConnectivityProfileParser::ParseServers(QXmlStreamReader& reader)
{
    const QString section = QStringLiteral("SERVERS");
    const QString server = QStringLiteral("SITEM");
    return readSection(reader, section, [&] {
        // After each SITEM's end tag is consumed, the reader stands on the next sibling or on
        // </SERVERS>.
        while (within(reader, section))
            if (!readSection(reader, server, [&] { return ParseSitem(reader); }))
                return false;
        return true;
    });
}

bool ConnectivityProfileParser::ParseSitem(QXmlStreamReader& reader)
{
    ServerItem item;
    if (!readFlat(reader, QStringLiteral("SITEM"), {{"ADDRESS", &item.address}, {"ALIAS", &item.alias}}))
        return false;
    m_profile.servers.push_back(item);
    return true;
}

bool ConnectivityProfileParser::ParsePolicyGroup(QXmlStreamReader& reader, const QString& group, std::string* first,
                                                 const QString& second, std::string* secondValue)
{
    // The reader enters on the group's start tag. For
    // <PASSWORD_POLICY><MODE>1</MODE><TIMEOUT>30</TIMEOUT></PASSWORD_POLICY>, MODE gives "1" and
    // ends on </MODE>, readNext reaches TIMEOUT, which gives "30", and the next readNext reaches
    // the group's end tag.
    reader.readNext();
    if (reader.name() == QLatin1String("MODE"))
        *first = textOf(reader);
    reader.readNext();
    if (secondValue) {
        if (reader.name() == second)
            *secondValue = textOf(reader);
        reader.readNext();
    }
    // Any end tag or a token named group is accepted as the group's close; readNext then moves to
    // the next sibling.
    if (reader.isEndElement() || reader.name() == group) {
        reader.readNext();
        return true;
    }
    EPI_LOG_ERROR(formatMessage("End tag </%1> not found", group));
    return false;
}

bool ConnectivityProfileParser::ParseSessionPolicy(QXmlStreamReader& reader)
{
    const QString section = QStringLiteral("SESSION");
    ConnectivityProfile& p = m_profile;
    return readSection(reader, section, [&] {
        while (within(reader, section)) {
            const QString name = reader.name().toString();
            // Single-text children are matched by name, and their end tags are stepped over by
            // readNext rather than checked with CloseElement.
            std::string* text = name == QLatin1String("SAVEONEXIT")             ? &p.saveOnExit
                                : name == QLatin1String("SAVEPASSWORDS")        ? &p.savePasswords
                                : name == QLatin1String("REUSEWINLOGONCREDS")   ? &p.reuseWinlogonCreds
                                : name == QLatin1String("REUSEWINLOGONSESSION") ? &p.reuseWinlogonSession
                                                                                : nullptr;
            if (text) {
                *text = textOf(reader);
                reader.readNext();
            } else if (name == QLatin1String("PASSWORD_POLICY")) {
                if (!ParsePolicyGroup(reader, name, &p.passwordPolicyMode, QStringLiteral("TIMEOUT"),
                                      &p.passwordPolicyTimeout))
                    return false;
            } else if (name == QLatin1String("UPDATE")) {
                if (!ParsePolicyGroup(reader, name, &p.updateMode, QString(), nullptr))
                    return false;
            } else {
                EPI_LOG_ERROR("Unexpected XML tag", name);
                return false;
            }
        }
        return true;
    });
}

bool ConnectivityProfileParser::ParseLocations(QXmlStreamReader& reader)
{
    const QString section = QStringLiteral("LOCATIONS");
    const QString corporate = QStringLiteral("CORPORATE");
    return readSection(reader, section, [&] {
        return readSection(reader, corporate, [&] {
            // Each DNSSUFFIX is appended in document order; only the first CORPORATE group in
            // LOCATIONS is read.
            return readFlat(reader, corporate, {{"DNSSUFFIX", nullptr, &m_profile.dnsSuffixes}});
        });
    });
}

bool ConnectivityProfileParser::ParseWinPackages(QXmlStreamReader& reader)
{
    const QString section = QStringLiteral("AUTOUPDATE");
    const QString package = QStringLiteral("PACKAGE");
    const QString item = QStringLiteral("ITEM");
    return readSection(reader, section, [&] {
        while (within(reader, section)) {
            // One entry per PACKAGE, so several ITEM groups in one package overwrite the same
            // fields.
            WindowsPackage entry;
            const auto readItem = [&] {
                return readFlat(reader, item,
                                {{"FILE", &entry.file}, {"DESTINATION_DIR", &entry.destinationDir},
                                 {"CLSID", &entry.clsid}, {"VERSION", &entry.version}});
            };
            const auto readPackage = [&] {
                while (within(reader, package)) {
                    bool itemFound = false;
                    if (!readSection(reader, item, readItem, &itemFound))
                        return false;
                    if (!itemFound) {
                        reader.readNext();
                        continue;
                    }
                    // After ITEM, exactly SOURCE and then NEEDINSTALL must follow; any other tag
                    // or order fails the parse.
                    for (auto [name, into] :
                         {std::pair{"SOURCE", &entry.source}, std::pair{"NEEDINSTALL", &entry.needInstall}}) {
                        if (reader.name() != QLatin1String(name)) {
                            EPI_LOG_ERROR("Unexpected XML tag", reader.name().toString());
                            return false;
                        }
                        *into = textOf(reader);
                        reader.readNext();
                    }
                }
                return true;
            };
            bool packageFound = false;
            if (!readSection(reader, package, readPackage, &packageFound))
                return false;
            // A package is stored only when its PACKAGE tag was found.
            if (packageFound)
                m_profile.windowsPackages.push_back(entry);
        }
        return true;
    });
}

bool ConnectivityProfileParser::ParseUpdateItems(QXmlStreamReader& reader, const QString& section,
                                                 std::vector<UpdatePackage>& into)
{
    const QString package = QStringLiteral("PACKAGE");
    const QString item = QStringLiteral("ITEM");
    const auto readPackage = [&] {
        while (within(reader, package)) {
            // Unlike the Windows section, each ITEM here becomes its own package entry.
            UpdatePackage entry;
            const auto readItem = [&] {
                return readFlat(reader, item,
                                {{"ID", &entry.id}, {"VERSION", &entry.version}, {"SIGNATURE", &entry.signature},
                                 {"SOURCE", &entry.source}});
            };
            bool itemFound = false;
            if (!readSection(reader, item, readItem, &itemFound))
                return false;
            if (itemFound)
                into.push_back(entry);
        }
        return true;
    };
    return readSection(reader, section, [&] {
        while (within(reader, section))
            if (!readSection(reader, package, readPackage))
                return false;
        return true;
    });
}

bool ConnectivityProfileParser::ParseMacPackages(QXmlStreamReader& reader)
{
    return ParseUpdateItems(reader, QStringLiteral("AUTOUPDATE_MAC"), m_profile.macPackages);
}

bool ConnectivityProfileParser::ParseLinuxPackages(QXmlStreamReader& reader)
{
    return ParseUpdateItems(reader, QStringLiteral("AUTOUPDATE_LINUX"), m_profile.linuxPackages);
}

bool ConnectivityProfileParser::ParseValidVsIP(QXmlStreamReader& reader)
{
    const QString section = QStringLiteral("ServerIpCheck");
    return readSection(reader, section, [&] {
        // ServerIPCheckEnabled is only logged; each IP_ServerIP is logged and appended to
        // validVsIps in order.
        return readFlat(reader, section,
                        {{"ServerIPCheckEnabled", nullptr, nullptr, "Server IP check enabled"},
                         {"IP_ServerIP", nullptr, &m_profile.validVsIps, "Valid VS IP"}});
    });
}

bool ConnectivityProfileParser::ParseLANSubnetRange(QXmlStreamReader& reader)
{
    const QString section = QStringLiteral("LocalNetCheck");
    return readSection(reader, section, [&] {
        // LocalNetCheckEnabled is only logged; each Lan_LocalSubnetRange is logged and appended to
        // lanSubnetRanges in order.
        return readFlat(reader, section,
                        {{"LocalNetCheckEnabled", nullptr, nullptr, "Local Network check enabled"},
                         {"Lan_LocalSubnetRange", nullptr, &m_profile.lanSubnetRanges, "Allowed Local Network address"}});
    });
}

}  // namespace trelk::qt
