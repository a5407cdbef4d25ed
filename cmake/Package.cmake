# A Debian package of the installed files (tools/package.sh builds it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME welkor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Welkor developers <welkor@welkor.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop administration tool for SQL databases")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Welkor opens one database (an SQLite file, or any database with an ODBC\ndriver such as PostgreSQL or MariaDB) and works on it in the windows of one\nmain window: SQL editors that run whole scripts and print every result as\ntext, a query history, an object explorer, table windows with an editable\ngrid, and export and import wizards. welkor-run runs scripts without windows.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so shlibdeps cannot see them: the window system plugin, and the ODBC
# drivers and picture formats users reach for.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "odbc-postgresql, odbc-mariadb, libsqliteodbc, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Debian wants a copyright file and a changelog in the package's documentation folder.
set(WELKOR_DOC ${CMAKE_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${WELKOR_DOC})
configure_file(${CMAKE_SOURCE_DIR}/resources/linux/copyright ${WELKOR_DOC}/copyright COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/linux/changelog ${WELKOR_DOC}/changelog COPYONLY)
add_custom_command(OUTPUT ${WELKOR_DOC}/changelog.gz
  COMMAND sh -c "gzip -9n < '${WELKOR_DOC}/changelog' > '${WELKOR_DOC}/changelog.gz'"
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/linux/changelog VERBATIM)
add_custom_target(welkor_package_docs ALL DEPENDS ${WELKOR_DOC}/changelog.gz)
install(FILES ${WELKOR_DOC}/copyright ${WELKOR_DOC}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/welkor)
include(CPack)
