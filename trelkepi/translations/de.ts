<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Security Alert</source>
        <translation>Sicherheitswarnung</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system&apos;s configuration.</source>
        <translation>Die Website [URL] versucht, die Konfiguration Ihres Systems zu überprüfen.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Diese Website ist nicht in Ihrer Liste vertrauenswürdiger Websites.</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Überprüfung durch diese Website immer zulassen</translation>
    </message>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Überprüfung nur für diese Sitzung zulassen</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>Überprüfung nicht zulassen</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Zertifikatswarnung</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Zertifikat anzeigen...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
</context>
<context>
    <name>CertificateViewer</name>
    <message>
        <source>Certificate</source>
        <translation>Zertifikat</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Ausgestellt für:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>Dieses Zertifikat ist für folgende Zwecke bestimmt:</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Ausgestellt von:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Gültig ab:</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Zertifikatsinformationen</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Details:</translation>
    </message>
    <message>
        <source>Base64</source>
        <translation>Base64</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation>Die Website %1 versucht, von Ihrem System aus eine VPN-Verbindung (Virtuelles Privates Netzwerk) herzustellen.</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>VPN-Verbindung von dieser Website immer zulassen</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>VPN-Verbindung nur für diese Sitzung zulassen</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>VPN-Verbindung nicht zulassen</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system&apos;s configuration.</source>
        <translation>Die Website %1 versucht, die Konfiguration Ihres Systems zu überprüfen.</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Sicherheitswarnung</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>Möchten Sie die Browsereinstellungen bereinigen? Schließen Sie alle laufenden Instanzen von Firefox und Chrome, um fortzufahren:</translation>
    </message>
    <message>
        <source>QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application</source>
        <translation>Die Qt-Version ist älter als erforderlich. Aktuell=%1, erforderlich=%2 oder höher. Die Anwendung wird beendet</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>Das Zertifikat dieses Servers ist nicht vertrauenswürdig. Wenden Sie sich an Ihren Systemadministrator.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Zertifikatswarnung</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>Die Identität der Website %1 kann aus folgenden Gründen nicht überprüft werden:</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>Nicht näher bezeichneter Fehler</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Kein Fehler</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>Aussteller nicht gefunden</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>Die Signatur des Zertifikats konnte nicht entschlüsselt werden</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>Der öffentliche Schlüssel des Ausstellers konnte nicht dekodiert werden</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>Die Signatur des Zertifikats konnte nicht überprüft werden</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>Das Zertifikat ist noch nicht gültig</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>Das Zertifikat ist abgelaufen</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>Das Feld „Gültig ab“ des Zertifikats ist ungültig</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>Das Feld „Gültig bis“ des Zertifikats ist ungültig</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>Das Zertifikat ist selbstsigniert</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>Das Zertifikat der Stammzertifizierungsstelle ist nicht vertrauenswürdig</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>Das Zertifikat des lokalen Ausstellers ist nicht verfügbar</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>Das erste Zertifikat der Kette kann nicht überprüft werden</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>Das Zertifikat wurde widerrufen</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>Ungültiges Zertifikat der Zertifizierungsstelle</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>Maximale Pfadlänge überschritten</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>Ungültiger Verwendungszweck</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>Das Zertifikat ist nicht vertrauenswürdig</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>Das Zertifikat wurde abgelehnt</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>Der Aussteller stimmt nicht überein</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>Die Seriennummer des Ausstellers stimmt nicht überein</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>Kein Zertifikat der Gegenstelle</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>Hostname stimmt nicht überein</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>Keine SSL-Unterstützung</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>Das Zertifikat ist gesperrt</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>Alle Anwendungsrichtlinien</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>Bestätigt Ihre Identität gegenüber einem Remotecomputer</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>Gewährleistet die Identität eines Remotecomputers</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>Schützt E-Mail-Nachrichten</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>OCSP-Signatur</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>Zeitstempel</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Digitale Signatur</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>Nichtabstreitbarkeit</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Schlüsselverschlüsselung</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Datenverschlüsselung</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Schlüsselvereinbarung</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>Zertifikatsignatur</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>CRL-Signatur</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Nur Verschlüsselung</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Nur Entschlüsselung</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - Fehler</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - Warnung</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - Information</translation>
    </message>
    <message>
        <source>Your current network is vulnerable,Please change the network to establish the VPN</source>
        <translation>Ihr aktuelles Netzwerk ist unsicher. Wechseln Sie das Netzwerk, um die VPN-Verbindung herzustellen.</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>Die Aktualisierung der Anwendung ist fehlgeschlagen: %1.
 Möchten Sie die bisherige Version weiter verwenden?</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>Die Kommunikation über HTTP ist nicht zulässig. Verwenden Sie HTTPS.</translation>
    </message>
    <message>
        <source>Error occurred. Please relaunch network access resource from browser.</source>
        <translation>Ein Fehler ist aufgetreten. Starten Sie die Netzwerkzugriffsressource erneut aus dem Browser.</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1 ist bereits in einer anderen Sitzung mit %2 verbunden</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>Softwareaktualisierung auf Version %1 wird installiert&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;HINWEIS: Dabei werden alle Sitzungen getrennt und die Anwendung neu gestartet.&lt;br&gt;HINWEIS: Laden Sie die Seite im Browser nach der Installation neu.&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>Die Softwareaktualisierung %1 ist verfügbar. Möchten Sie diese Aktualisierung herunterladen?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>Die Signatur der Softwareaktualisierung konnte nicht überprüft werden</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>Aktualisierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Updates downloaded at %1. Do you want to install it? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: Please install appropriate package manually if native installer fail.&lt;br&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;br&gt;&lt;/font&gt;</source>
        <translation>Aktualisierungen wurden nach %1 heruntergeladen. Möchten Sie sie installieren? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;HINWEIS: Installieren Sie das passende Paket manuell, falls das Installationsprogramm des Systems fehlschlägt.&lt;br&gt;HINWEIS: Dabei werden alle Sitzungen getrennt und die Anwendung neu gestartet.&lt;br&gt;HINWEIS: Laden Sie die Seite im Browser nach der Installation neu.&lt;br&gt;&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>Komponenten der Endpunktprüfung werden aktualisiert</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>Aktualisierung %1 v%2 wird heruntergeladen</translation>
    </message>
</context>
</TS>
