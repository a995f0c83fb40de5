# Values that stand in for the application's bundle information keys, fixed at build time.

if(NOT TINDREL_PRODUCT_WEB_PAGE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/tindrel/$")
  message(FATAL_ERROR
    "TINDREL_PRODUCT_WEB_PAGE_URL must be an https address whose path is /tindrel/, "
    "got '${TINDREL_PRODUCT_WEB_PAGE_URL}'")
endif()

set(TINDREL_ACCOUNT_SERVICE_URL "https://harrowmead.com/api/tindrel/device/" CACHE STRING
    "The account service's device-link base; the allowance endpoints sit beside it")
if(NOT TINDREL_ACCOUNT_SERVICE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/api/tindrel/device/$")
  message(FATAL_ERROR
    "TINDREL_ACCOUNT_SERVICE_URL must be an https address whose path is /api/tindrel/device/, "
    "got '${TINDREL_ACCOUNT_SERVICE_URL}'")
endif()

set(TINDREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/BuildConfig.h.in"
               "${TINDREL_GENERATED_DIR}/tindrel/BuildConfig.h" @ONLY)
