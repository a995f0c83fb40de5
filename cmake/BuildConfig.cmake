# Values that stand in for the application's bundle information keys, fixed at build time.

if(NOT TINDREL_PRODUCT_WEB_PAGE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/tindrel/$")
  message(FATAL_ERROR
    "TINDREL_PRODUCT_WEB_PAGE_URL must be an https address whose path is /tindrel/, "
    "got '${TINDREL_PRODUCT_WEB_PAGE_URL}'")
endif()

set(TINDREL_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/cmake/BuildConfig.h.in"
               "${TINDREL_GENERATED_DIR}/tindrel/BuildConfig.h" @ONLY)
