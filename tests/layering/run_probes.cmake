# Builds the layering probes of build tree BUILD_DIR: the allowed include
# compiles, the wrong-way include and the duplicate definition fail, each
# with the compiler's or linker's own complaint.
function(probe target expect regex)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${target} should build:\n${out}")
    endif()
  else()
    if(rc EQUAL 0)
      message(FATAL_ERROR "${target} built, it must not")
    endif()
    if(NOT out MATCHES "${regex}")
      message(FATAL_ERROR "${target} failed for another reason:\n${out}")
    endif()
  endif()
  message(STATUS "${target}: ${expect}")
endfunction()

probe(layer_probe_allowed_include ok "")
probe(layer_probe_wrong_include fail "mplink/mplink\\.h.*(No such file|not found)")
probe(layer_probe_duplicate fail "(multiple definition of|duplicate symbol).*Cmd_SettingsPri")
