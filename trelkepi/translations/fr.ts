<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Security Alert</source>
        <translation>Alerte de sécurité</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system&apos;s configuration.</source>
        <translation>Le site [URL] tente d&apos;inspecter la configuration de votre système.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Ce site ne figure pas dans votre liste de sites de confiance.</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Toujours autoriser l&apos;inspection par ce site</translation>
    </message>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Autoriser l&apos;inspection pour cette session uniquement</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>Ne pas autoriser l&apos;inspection</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Avertissement de certificat</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Voulez-vous continuer ?</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Afficher le certificat...</translation>
    </message>
</context>
<context>
    <name>CertificateViewer</name>
    <message>
        <source>Certificate</source>
        <translation>Certificat</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Délivré à :</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Délivré par :</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Informations sur le certificat</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Détails</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Détails :</translation>
    </message>
    <message>
        <source>Base64</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>The site %1 is attempting to start a Virtual Private Network (VPN) connection from your system.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system&apos;s configuration.</source>
        <translation>Le site %1 tente d&apos;inspecter la configuration de votre système.</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Avertissement de sécurité</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>Le certificat de ce serveur n&apos;est pas approuvé. Contactez votre administrateur système.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Avertissement de certificat</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>Le certificat n&apos;est pas approuvé</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>Le nom d&apos;hôte ne correspond pas</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Inconnu</translation>
    </message>
</context>
</TS>
