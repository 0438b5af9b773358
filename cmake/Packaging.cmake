# Manual pages, shell completion, AppStream data and the Debian package.
#
# The manual pages are generated from the programs' own --help and --version
# texts (help2man) plus the extra sections kept in docs/man/*.h2m, so the
# batch tool's page lists every option it accepts.

find_program(KORVALENT_HELP2MAN help2man)
find_program(KORVALENT_GZIP gzip)

set(KORVALENT_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(KORVALENT_MAN_PAGES)

# target: a build target, or the path of a program made at configure time.
function(korvalent_man_page target name summary)
    if(TARGET ${target})
        set(program $<TARGET_FILE:${target}>)
    else()
        set(program ${target})
    endif()
    set(page ${KORVALENT_MAN_DIR}/${name}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVALENT_MAN_DIR}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${KORVALENT_HELP2MAN} --no-info --section=1 --name=${summary}
                --include=${PROJECT_SOURCE_DIR}/docs/man/${name}.h2m
                --output=${page} ${program}
        COMMAND ${KORVALENT_GZIP} -9nf ${page}
        DEPENDS ${target} ${PROJECT_SOURCE_DIR}/docs/man/${name}.h2m
        COMMENT "Generating the manual page ${name}(1)"
        VERBATIM)
    set(KORVALENT_MAN_PAGES ${KORVALENT_MAN_PAGES} ${page}.gz PARENT_SCOPE)
endfunction()

if(KORVALENT_HELP2MAN AND KORVALENT_GZIP)
    korvalent_man_page(korvalent-cli korvalent-cli "co-expression analysis without a window")
    if(TARGET korvalent)
        korvalent_man_page(korvalent korvalent "co-expression analysis of gene expression tables")
        korvalent_man_page(${PROJECT_BINARY_DIR}/korvalent-launcher korvalent-launcher
                           "start Korvalent in the user's own folder")
    endif()
    add_custom_target(man_pages ALL DEPENDS ${KORVALENT_MAN_PAGES})
    install(FILES ${KORVALENT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "help2man or gzip not found: the manual pages are not built")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/share/bash-completion/korvalent-cli
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(TARGET korvalent)
    install(FILES ${PROJECT_SOURCE_DIR}/share/org.korvalent.Korvalent.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Debian's documentation files: the copyright notice, the README and the
# changelog compressed the way Debian's tools expect (a native package's
# changelog is changelog.gz).
set(KORVALENT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/korvalent)
install(FILES ${PROJECT_SOURCE_DIR}/share/debian/copyright ${PROJECT_SOURCE_DIR}/README.md
    DESTINATION ${KORVALENT_DOC_DIR})
if(KORVALENT_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
        COMMAND ${KORVALENT_GZIP} -9nc ${PROJECT_SOURCE_DIR}/share/debian/changelog
                > ${PROJECT_BINARY_DIR}/changelog.gz
        DEPENDS ${PROJECT_SOURCE_DIR}/share/debian/changelog)
    add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${KORVALENT_DOC_DIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvalent)
set(CPACK_PACKAGE_VENDOR "The Korvalent developers")
set(CPACK_PACKAGE_CONTACT "The Korvalent developers <dev@korvalent.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "co-expression analysis of gene expression data")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Korvalent loads a table of expression values (one row per gene, one column
per array), normalizes it, computes the correlation of every pair of genes,
keeps the pairs above a threshold as co-expressed and groups them into
connected patterns, which can be explored in charts, a correlation map and a
3D network, exported as text files and handed to R.

The package holds the desktop program, the batch tool korvalent-cli, the
R scripts of the program's R jobs and the Python module korvalent.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# R runs the preprocessing and network jobs; the rest works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "r-base-core")
# The Python module is built for one interpreter version and needs NumPy to be
# imported; the programs themselves need neither.
if(KORVALENT_BUILD_PYTHON)
    math(EXPR next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${next_minor})")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "r-base-core, python3-numpy")
endif()
# The menu entry is written with the prefix in force when installing: staging
# through DESTDIR keeps that prefix /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
