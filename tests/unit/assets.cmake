if(TARGET vantrel_assets)
  vantrel_test(assets_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/assets_test.cpp
    LIBS vantrel_assets PkgConfig::SODIUM PkgConfig::BROTLIENC
    LABELS unit)
  target_compile_definitions(assets_test PRIVATE
    VANTREL_UI_DIST="${VANTREL_UI_DIST}"
    VANTREL_EMBED_ASSETS="$<TARGET_FILE:vantrel-embed-assets>")
endif()
