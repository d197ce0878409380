// Event codes a channel, the tunnel or the gateway client raise towards their host,
// and the answers the host gives (IUEventHandler::HandleEvent).
#pragma once

// Answer of IUEventHandler::HandleEvent and of every uEventHandler* wrapper.
enum EVENT_RESULT : int
{
    EVENT_RESULT_DONE = 0,         // handled; outputs are filled in
    EVENT_RESULT_NOT_TRUSTED = 1,  // uEventHandlerVerifySSLCert without a handler
    EVENT_RESULT_CANCELLED = 2,    // RequestCredentials: the user cancelled
    EVENT_RESULT_NOT_HANDLED = 3,  // no handler, or an event the handler does not know
    EVENT_RESULT_FAILED = 5,       // failed or not available
};

// Codes 28, 29 and every code not listed here have no name (eventTypeName gives
// "EVENT_TYPE_UNKNOWN(n)").
enum EVENT_TYPE : int
{
    EVENT_TYPE_VERIFY_SSL_CERT = 1,              // verify a server certificate
    EVENT_TYPE_CONNECT_FAILED = 2,               // a tunnel connection failed
    EVENT_NEED_TO_RECONNECT = 3,                 // the tunnel asks whether to reconnect
    EVENT_TYPE_SELECT_CLIENT_CERT = 4,           // choose a TLS client certificate
    EVENT_TYPE_FIND_PROXY_FOR_URL = 5,           // look up / report a proxy (UProxyInfo)
    EVENT_TYPE_REQUEST_PROXY_CREDENTIALS = 6,    // ask for proxy credentials
    EVENT_TYPE_SET_WINDOW_HANDLE = 7,
    EVENT_TYPE_SET_UI_CALLBACK = 8,
    EVENT_TYPE_SET_LOCK_CALLBACK = 9,
    EVENT_TYPE_SET_PROXY = 10,
    EVENT_TYPE_SET_PROXY_FOR_URL = 11,
    EVENT_TYPE_ESTABLISH_CONNECTION = 12,
    EVENT_TYPE_CLOSE_CONNECTION = 13,
    EVENT_TYPE_SG_SESSION_CHECK_OR_CREATE = 14,
    EVENT_TYPE_SG_SESSION_GET_CURRENT = 15,      // tunnel-opening channel asks for the session
    EVENT_TYPE_IS_OPEN_CONNECTION = 16,          // tunnel data pump asks whether to go on
    EVENT_TYPE_GET_SG_URL = 17,
    EVENT_TYPE_GET_GET_CONNECTION_STATUS = 18,
    EVENT_TYPE_SET_CLIENT_CERT_FOR_HOST = 19,
    EVENT_TYPE_SET_PROXY_CREDENTIALS = 20,
    EVENT_NOTIFY_RECONNECT = 21,
    EVENT_RESOLVE_HOST_NAME = 22,                // flags: address index, pContext1: CString* out, szDescr: host
    EVENT_SET_PREFERRED_TUNNEL_IP_FOR_HOST_NAME = 23,  // pContext1: address text (null drops it), szDescr: host
    EVENT_NOTIFY_TUNNEL_CLOSED = 24,
    EVENT_TYPE_FIND_CLIENT_CERT_FOR_HOST = 25,
    EVENT_TYPE_WOCD_START = 26,                  // pContext1: host, pContext2: unsigned short* port
    EVENT_TYPE_WOCD_STOP = 27,
    EVENT_TYPE_TUNNEL_SETTINGS_GET = 30,
    EVENT_TYPE_TUNNEL_REMOTE_HOST_RESOLVE = 31,
    EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_CLOSED = 32,
    EVENT_TYPE_SOFTWOC_CTRL_CHANNEL_NEW_CONFIG = 33,
    EVENT_TYPE_SOFTWOC_NA_RESOURCE_CONF_GET = 34,
    EVENT_TYPE_SOFTWOC_APP_RESOURCE_CONF_GET = 35,
    EVENT_TYPE_PORT_REDIRECTOR_STATE_SET = 36,
    EVENT_TYPE_SOFTWOC_CONFIGURATION_GENERATION = 37,
    EVENT_TYPE_UI_MODAL_STATE_GET = 38,
    EVENT_TYPE_GET_CERT_PASSWORD = 39,           // TLS key pass phrase
    EVENT_TYPE_GET_CA_CERT = 40,
    EVENT_TYPE_FEC_CONF_GET = 41,
    EVENT_TYPE_CLEAR_LOCAL_DNS_CACHE = 42,       // empties the host-name cache
    EVENT_TYPE_CLEAR_LOCAL_URL_CACHE = 43,
    EVENT_TYPE_IS_SESSION_CLOSED = 44,
    EVENT_TYPE_INIT_RESOURCES = 45,
    EVENT_TYPE_SET_SSL_CERT_POLICY = 46,
    EVENT_TYPE_EXIT_CMD = 8192,
    EVENT_TYPE_CHANGE_TUNNEL_SID = 8193,
};
