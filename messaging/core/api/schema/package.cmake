# Writes the schema INPUT to OUTPUT inside the package PACKAGE, for classes of the core's own
# (the simulated service compiles the same schema without a package into the same programs).
file(READ ${INPUT} text)
string(FIND "${text}" "syntax = \"proto2\";" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${INPUT}: no proto2 syntax line")
endif()
string(REPLACE "syntax = \"proto2\";" "syntax = \"proto2\";\npackage ${PACKAGE};" text "${text}")
file(WRITE ${OUTPUT} "${text}")
