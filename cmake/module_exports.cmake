# cmake -DNM=<nm> -DMODULES=<a;b;...> -DOUTPUT=<list> -P module_exports.cmake
# Writes the dynamic list of the executable: every unversioned name the
# modules it carries use or define (the ones they define too, so that an
# inline variable or template static has one copy, the executable's, as
# before). Versioned names belong to system libraries and are left out.
set(names "")
foreach(module IN LISTS MODULES)
  execute_process(COMMAND "${NM}" -D --format=posix "${module}" OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${module}")
  endif()
  string(REPLACE "\n" ";" lines "${table}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]+" name "${line}")
    if(name AND NOT name MATCHES "@")
      list(APPEND names "${name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "{\n")
foreach(name IN LISTS names)
  string(APPEND text "  \"${name}\";\n")
endforeach()
string(APPEND text "};\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
