<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>AddTrustedSiteDialog</name>
    <message>
        <source>Security Alert</source>
        <translation>Предупреждение системы безопасности</translation>
    </message>
    <message>
        <source>The site [URL] is attempting to inspect your system&apos;s configuration.</source>
        <translation>Сайт [URL] пытается проверить конфигурацию вашей системы.</translation>
    </message>
    <message>
        <source>This site is not on your trusted site list.</source>
        <translation>Этого сайта нет в списке надежных сайтов.</translation>
    </message>
    <message>
        <source>Always allow inspection from this site</source>
        <translation>Всегда разрешать проверку с этого сайта</translation>
    </message>
    <message>
        <source>Allow inspection only for this session</source>
        <translation>Разрешить проверку только для этого сеанса</translation>
    </message>
    <message>
        <source>Do not allow inspection</source>
        <translation>Не разрешать проверку</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
</context>
<context>
    <name>CertificateErrorDialog</name>
    <message>
        <source>Certificate Warning</source>
        <translation>Предупреждение о сертификате</translation>
    </message>
    <message>
        <source>Do you want to continue?</source>
        <translation>Продолжить?</translation>
    </message>
    <message>
        <source>View Certificate...</source>
        <translation>Просмотреть сертификат...</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Предупреждение</translation>
    </message>
</context>
<context>
    <name>CertificateViewer</name>
    <message>
        <source>Certificate</source>
        <translation>Сертификат</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Общие</translation>
    </message>
    <message>
        <source>Issued to:</source>
        <translation>Кому выдан:</translation>
    </message>
    <message>
        <source>This certificate is intended for the following purpose(s):</source>
        <translation>Назначение сертификата:</translation>
    </message>
    <message>
        <source>Issued By:</source>
        <translation>Кем выдан:</translation>
    </message>
    <message>
        <source>Valid from:</source>
        <translation>Действителен с:</translation>
    </message>
    <message>
        <source>Certificate Information</source>
        <translation>Сведения о сертификате</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Подробности</translation>
    </message>
    <message>
        <source>Details:</source>
        <translation>Подробности:</translation>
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
        <translation>Сайт %1 пытается установить с вашего компьютера подключение к виртуальной частной сети (VPN).</translation>
    </message>
    <message>
        <source>Always allow VPN connection from this site</source>
        <translation>Всегда разрешать VPN-подключение с этого сайта</translation>
    </message>
    <message>
        <source>Allow VPN connection only for this session</source>
        <translation>Разрешить VPN-подключение только для этого сеанса</translation>
    </message>
    <message>
        <source>Do not allow VPN connection</source>
        <translation>Не разрешать VPN-подключение</translation>
    </message>
    <message>
        <source>The site %1 is attempting to inspect your system&apos;s configuration.</source>
        <translation>Сайт %1 пытается проверить конфигурацию вашей системы.</translation>
    </message>
    <message>
        <source> - Security Warning</source>
        <translation> - Предупреждение системы безопасности</translation>
    </message>
    <message>
        <source>Do you want to perform browser preferences cleanup? Please close all running instances of Firefox and Chrome browsers to continue:</source>
        <translation>Очистить настройки браузеров? Чтобы продолжить, закройте все запущенные окна Firefox и Chrome:</translation>
    </message>
    <message>
        <source>QT version is lower than expected. Current=%1, Expected=%2 or above. Quitting application</source>
        <translation>Версия Qt ниже требуемой. Текущая=%1, требуется=%2 или выше. Приложение будет закрыто</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Справка</translation>
    </message>
    <message>
        <source>The certificate for this server is untrusted. Please contact your system administrator.</source>
        <translation>Сертификат этого сервера не является доверенным. Обратитесь к системному администратору.</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
    <message>
        <source> - Certificate Warning</source>
        <translation> - Предупреждение о сертификате</translation>
    </message>
    <message>
        <source>Identity of site %1 cannot be verified due to following reason(s):</source>
        <translation>Не удается проверить подлинность сайта %1 по следующим причинам:</translation>
    </message>
    <message>
        <source>Unspecified error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>No Error</source>
        <translation>Нет ошибки</translation>
    </message>
    <message>
        <source>Issuer not found</source>
        <translation>Издатель не найден</translation>
    </message>
    <message>
        <source>Subject signature decryption failed</source>
        <translation>Не удалось расшифровать подпись сертификата</translation>
    </message>
    <message>
        <source>Issuer public key decoding failed</source>
        <translation>Не удалось декодировать открытый ключ издателя</translation>
    </message>
    <message>
        <source>Subject signature verification failed</source>
        <translation>Не удалось проверить подпись сертификата</translation>
    </message>
    <message>
        <source>Subject certificate is Not yet valid</source>
        <translation>Сертификат еще не действителен</translation>
    </message>
    <message>
        <source>Subject certificate is expired</source>
        <translation>Срок действия сертификата истек</translation>
    </message>
    <message>
        <source>Subject Not before field is invalid</source>
        <translation>Поле «Действителен с» в сертификате недопустимо</translation>
    </message>
    <message>
        <source>Subject Not after field is invalid</source>
        <translation>Поле «Действителен по» в сертификате недопустимо</translation>
    </message>
    <message>
        <source>Subject certificate is self signed</source>
        <translation>Сертификат является самозаверяющим</translation>
    </message>
    <message>
        <source>Root CA certificate is untrusted</source>
        <translation>Сертификат корневого центра сертификации не является доверенным</translation>
    </message>
    <message>
        <source>Unable to get local issuer certificate</source>
        <translation>Не удается получить сертификат локального издателя</translation>
    </message>
    <message>
        <source>Unable to verify first certificate in chain</source>
        <translation>Не удается проверить первый сертификат в цепочке</translation>
    </message>
    <message>
        <source>Subject certificate is Revoked</source>
        <translation>Сертификат отозван</translation>
    </message>
    <message>
        <source>Invalid CA certificate</source>
        <translation>Недопустимый сертификат центра сертификации</translation>
    </message>
    <message>
        <source>Path length exceeded</source>
        <translation>Превышена длина пути сертификации</translation>
    </message>
    <message>
        <source>Invalid purpose</source>
        <translation>Недопустимое назначение</translation>
    </message>
    <message>
        <source>Certificate is untrusted</source>
        <translation>Сертификат не является доверенным</translation>
    </message>
    <message>
        <source>Certificate is rejected</source>
        <translation>Сертификат отклонен</translation>
    </message>
    <message>
        <source>Subject issuer mismatch</source>
        <translation>Издатель не совпадает</translation>
    </message>
    <message>
        <source>CA issuer serial mismatch</source>
        <translation>Серийный номер издателя не совпадает</translation>
    </message>
    <message>
        <source>No peer certificate</source>
        <translation>Сервер не предоставил сертификат</translation>
    </message>
    <message>
        <source>Host name mismatch</source>
        <translation>Имя узла не совпадает</translation>
    </message>
    <message>
        <source>No SSL support</source>
        <translation>SSL не поддерживается</translation>
    </message>
    <message>
        <source>Certificate is blacklisted</source>
        <translation>Сертификат заблокирован</translation>
    </message>
    <message>
        <source>All application policies</source>
        <translation>Все политики применения</translation>
    </message>
    <message>
        <source>Proves your identity to a remote computer</source>
        <translation>Подтверждает вашу подлинность удаленному компьютеру</translation>
    </message>
    <message>
        <source>Ensures the identity of a remote computer</source>
        <translation>Гарантирует подлинность удаленного компьютера</translation>
    </message>
    <message>
        <source>Protects e-mail messages</source>
        <translation>Защищает сообщения электронной почты</translation>
    </message>
    <message>
        <source>OCSP signing</source>
        <translation>Подпись OCSP</translation>
    </message>
    <message>
        <source>Time Stamping</source>
        <translation>Отметка времени</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>Digital signature</source>
        <translation>Цифровая подпись</translation>
    </message>
    <message>
        <source>Non repudiation</source>
        <translation>Неотрекаемость</translation>
    </message>
    <message>
        <source>Key encipherment</source>
        <translation>Шифрование ключей</translation>
    </message>
    <message>
        <source>Data encipherment</source>
        <translation>Шифрование данных</translation>
    </message>
    <message>
        <source>Key agreement</source>
        <translation>Согласование ключей</translation>
    </message>
    <message>
        <source>Key certificate sign</source>
        <translation>Подпись сертификатов</translation>
    </message>
    <message>
        <source>CRL sign</source>
        <translation>Подпись списка отзыва (CRL)</translation>
    </message>
    <message>
        <source>Encipher only</source>
        <translation>Только шифрование</translation>
    </message>
    <message>
        <source>Decipher only</source>
        <translation>Только расшифровка</translation>
    </message>
    <message>
        <source> - Error</source>
        <translation> - Ошибка</translation>
    </message>
    <message>
        <source> - Warning</source>
        <translation> - Предупреждение</translation>
    </message>
    <message>
        <source> - Information</source>
        <translation> - Информация</translation>
    </message>
    <message>
        <source>Your current network is vulnerable,Please change the network to establish the VPN</source>
        <translation>Текущая сеть небезопасна. Чтобы установить VPN-подключение, смените сеть.</translation>
    </message>
    <message>
        <source>Application update failed: %1.
 Do you want to continue using old version?</source>
        <translation>Не удалось обновить приложение: %1.
 Продолжить работу со старой версией?</translation>
    </message>
    <message>
        <source>Communication over HTTP is not allowed, please use HTTPS</source>
        <translation>Обмен данными по HTTP запрещен. Используйте HTTPS.</translation>
    </message>
    <message>
        <source>Error occurred. Please relaunch network access resource from browser.</source>
        <translation>Произошла ошибка. Повторно запустите ресурс сетевого доступа из браузера.</translation>
    </message>
    <message>
        <source>%1 application already connected under another session to %2</source>
        <translation>%1 уже подключено к %2 в другом сеансе</translation>
    </message>
    <message>
        <source>Applying software update version %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;/font&gt;</source>
        <translation>Применяется обновление программы до версии %1&lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;ПРИМЕЧАНИЕ. Все сеансы будут отключены, а приложение перезапущено.&lt;br&gt;ПРИМЕЧАНИЕ. После установки обновите страницу в браузере.&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Software update %1 is available. Do you want to download this update?</source>
        <translation>Доступно обновление программы %1. Загрузить это обновление?</translation>
    </message>
    <message>
        <source>Software update failed to verify signature</source>
        <translation>Не удалось проверить подпись обновления программы</translation>
    </message>
    <message>
        <source>Failed to update</source>
        <translation>Не удалось выполнить обновление</translation>
    </message>
    <message>
        <source>Updates downloaded at %1. Do you want to install it? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;NOTE: Please install appropriate package manually if native installer fail.&lt;br&gt;NOTE: This will disconnect all sessions &amp; restart application.&lt;br&gt;NOTE: Please refresh browser after installation&lt;br&gt;&lt;/font&gt;</source>
        <translation>Обновления загружены в %1. Установить их? &lt;br&gt;&lt;br&gt;&lt;font size=&apos;2&apos;&gt;ПРИМЕЧАНИЕ. Если системный установщик завершится с ошибкой, установите нужный пакет вручную.&lt;br&gt;ПРИМЕЧАНИЕ. Все сеансы будут отключены, а приложение перезапущено.&lt;br&gt;ПРИМЕЧАНИЕ. После установки обновите страницу в браузере.&lt;br&gt;&lt;/font&gt;</translation>
    </message>
    <message>
        <source>Updating EndPoint Inspection Components</source>
        <translation>Обновление компонентов проверки конечных точек</translation>
    </message>
    <message>
        <source>Downloading %1 update v%2</source>
        <translation>Загрузка обновления %1 v%2</translation>
    </message>
</context>
</TS>
