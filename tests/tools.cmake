# Tests of what surrounds the program: the sources' includes, the store generator, the
# editor files, the bash completion and the Debian package, each a script run by ctest. A
# script whose tool is missing reports the test as skipped (status 77); `make deps` installs
# the tools. Only the generator's test runs compiled code, so the sanitizer build runs only
# that one and the includes' check.
set(tests ${CMAKE_SOURCE_DIR}/tests)
add_test(NAME tools_genstore COMMAND sh ${tests}/tools/genstore_test.sh $<TARGET_FILE:mailsift_genstore>)
add_test(NAME source_includes COMMAND sh ${tests}/tools/source_includes_test.sh ${CMAKE_SOURCE_DIR})
if(NOT MAILSIFT_SANITIZE AND NOT MAILSIFT_FUZZ)
  add_test(NAME editors_vim_syntax COMMAND sh ${tests}/editors/vim_syntax_test.sh ${CMAKE_SOURCE_DIR})
  add_test(NAME editors_textmate_grammar COMMAND sh -c
    "command -v python3 >/dev/null || { echo 'python3 not installed: skipped'; exit 77; }; exec python3 \"$0\" \"$1\""
    ${tests}/editors/textmate_grammar_test.py ${CMAKE_SOURCE_DIR})
  add_test(NAME editors_bash_completion COMMAND sh -c
    "command -v bash >/dev/null || { echo 'bash not installed: skipped'; exit 77; }; exec bash \"$0\" \"$1\" \"$2\""
    ${tests}/editors/bash_completion_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  add_test(NAME tools_language_page COMMAND sh ${tests}/tools/language_page_test.sh
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/man/mailsift.msf.5)
  add_test(NAME editors_compiler_plugins COMMAND sh ${tests}/editors/compiler_plugins_test.sh
    ${CMAKE_SOURCE_DIR} $<TARGET_FILE:mailsift>)
  add_test(NAME package_deb COMMAND sh ${tests}/package/deb_test.sh
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND} ${PROJECT_VERSION} $<TARGET_FILE:mailsift>)
  set_tests_properties(editors_vim_syntax editors_textmate_grammar editors_bash_completion
    editors_compiler_plugins tools_language_page package_deb PROPERTIES SKIP_RETURN_CODE 77)
  set_tests_properties(package_deb PROPERTIES TIMEOUT 600 RUN_SERIAL OFF COST 95)
endif()
