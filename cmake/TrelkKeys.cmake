# Key material built into the programs.
#
# TRELK_SIGNING_CERT (common/CMakeLists.txt) names the PEM certificate whose public key verifies
# signed packages; only that public certificate lives in the source tree.
#
# TRELK_TEST_SIGNING (on by default when tests are built) generates a package-signing key pair
# once per build tree and builds the programs against its certificate instead, so that tests
# and demos can sign their own packages:
#   <build>/test-keys/package-signing.key   private key (PEM, mode 0600)
#   <build>/test-keys/package-signing.pem   its self-signed certificate
# Test executables get both paths as TRELK_TEST_SIGNING_KEY / TRELK_TEST_SIGNING_CERT.
#
# TRELK_CLIENT_DATA_KEY is the 64-byte key of the client-data HMAC (128 hex digits), shared by
# every component that makes or checks that digest; the gateway must be given the same value.

option(TRELK_TEST_SIGNING
    "Generate a package-signing key pair in the build tree and build the programs against its certificate"
    ${TRELK_BUILD_TESTS})

set(TRELK_CLIENT_DATA_KEY
    "5c1ead8d490a64330bb206e61bc374c506a2c26f6ea121be4cd83acdaa86c6a088170be0f19c7c089e78243c6cc652a5373c34febc76aaaf8847b8834d411032"
    CACHE STRING "Key of the client-data HMAC: 64 bytes as 128 hex digits")
mark_as_advanced(TRELK_CLIENT_DATA_KEY)
if(NOT TRELK_CLIENT_DATA_KEY MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "TRELK_CLIENT_DATA_KEY must be hexadecimal digits only")
endif()
string(LENGTH "${TRELK_CLIENT_DATA_KEY}" _trelk_key_digits)
if(NOT _trelk_key_digits EQUAL 128)
    message(FATAL_ERROR "TRELK_CLIENT_DATA_KEY must be 128 hex digits (64 bytes)")
endif()
unset(_trelk_key_digits)

unset(TRELK_TEST_SIGNING_KEY)
unset(TRELK_TEST_SIGNING_CERT)
if(TRELK_TEST_SIGNING)
    find_program(TRELK_OPENSSL_PROGRAM openssl REQUIRED)
    set(_dir ${CMAKE_BINARY_DIR}/test-keys)
    set(TRELK_TEST_SIGNING_KEY ${_dir}/package-signing.key)
    set(TRELK_TEST_SIGNING_CERT ${_dir}/package-signing.pem)
    if(NOT EXISTS ${TRELK_TEST_SIGNING_KEY} OR NOT EXISTS ${TRELK_TEST_SIGNING_CERT})
        file(MAKE_DIRECTORY ${_dir})
        file(CHMOD ${_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
        file(REMOVE ${TRELK_TEST_SIGNING_KEY} ${TRELK_TEST_SIGNING_CERT})
        execute_process(
            COMMAND ${TRELK_OPENSSL_PROGRAM} req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650
                    -subj "/O=TrelkCorp test/CN=Trelk test package signing"
                    -keyout ${TRELK_TEST_SIGNING_KEY} -out ${TRELK_TEST_SIGNING_CERT}
            RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
        if(NOT _rc EQUAL 0)
            file(REMOVE ${TRELK_TEST_SIGNING_KEY} ${TRELK_TEST_SIGNING_CERT})
            message(FATAL_ERROR "Cannot generate the test signing key pair: ${_err}")
        endif()
        file(CHMOD ${TRELK_TEST_SIGNING_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    unset(_dir)
endif()
