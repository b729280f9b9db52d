# Writes the manual page tarsen.1 from the program's own help texts, so the page never drifts from
# what `tarsen --help` and `tarsen <command> --help` say. Run at build time as
#   cmake -DTARSEN=<built tarsen> -DVERSION=<x.y.z> -DOUT=<file> -P MakeManPage.cmake

foreach(var TARSEN VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "MakeManPage.cmake needs -D${var}=...")
  endif()
endforeach()

# Help text as roff: backslashes doubled, and a line that starts with "." or "'" would be read as a
# request, so it is guarded with the zero-width "\&".
function(to_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REGEX REPLACE "(^|\n)-" "\\1\\\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(run_help out)
  execute_process(COMMAND ${TARSEN} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TARSEN} ${ARGN} --help failed (${status}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

run_help(main)
# The command list is the block of lines "  <name>  <summary>" after "Commands:".
string(REGEX MATCH "Commands:\n(([ ]+[^\n]*\n)+)" block "${main}")
set(block "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\n?[ ]+[a-z0-9-]+[ ]+[^\n]*" rows "${block}")
set(commands "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "[ ]+([a-z0-9-]+)[ ]+([^\n]*)" _ "${row}")
  list(APPEND commands "${CMAKE_MATCH_1}")
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no commands found in the output of ${TARSEN} --help")
endif()
string(REGEX MATCH "\n\n([^\n]+)\n" _ "${main}")
set(description "${CMAKE_MATCH_1}")

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(page ".TH TARSEN 1 \"${date}\" \"Tarsen Kit ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\ntarsen \\- recover iPhone data, deleted records included, from device backups\n")
string(APPEND page ".SH SYNOPSIS\n.B tarsen\n.I command\n[\\fIoptions\\fR]\n.br\n")
string(APPEND page ".B tarsen\n\\-\\-help | \\-\\-version\n")
to_roff("${description}" description)
string(APPEND page ".SH DESCRIPTION\n${description}\n")
string(APPEND page ".PP\nBackups are only read, never changed. Every command takes \\fB\\-\\-help\\fR.\n")
string(APPEND page ".SH COMMANDS\n")
foreach(command IN LISTS commands)
  run_help(help ${command})
  to_roff("${help}" help)
  string(APPEND page ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
string(APPEND page [=[
.SH EXIT STATUS
0 success; 1 failure (one line on standard error); 2 bad usage; 130 stopped with Ctrl\-C.
.SH ENVIRONMENT
.TP
.B TARSEN_DATA_DIR
folder of the program data (language files, settings, layouts) in place of the installed one
.TP
.B TARSEN_HOME
one folder holding the configuration, cache and state folders in place of the XDG ones
.TP
.B TARSEN_BACKUP_PASSWORD
password of an encrypted backup when no \-\-password\-file is given
.TP
.BR XDG_CONFIG_HOME ", " XDG_CACHE_HOME ", " XDG_STATE_HOME
base folders of the user's settings, cache and run log
.SH FILES
.TP
.I /usr/share/tarsenkit/
program data: language files (EN.txt, CN.txt), Base.dat, Recovery.dat, layouts, templates
.TP
.I $XDG_CONFIG_HOME/tarsenkit/
Tarsenkit.ini, registry.ini and the user's Base.dat, which may name a report server
(ReportServer=host:port) or an update server (UpdateServer=URL); none is configured by default
and nothing is sent or fetched without one
.TP
.I $XDG_STATE_HOME/tarsenkit/
RunInfo.txt (one line per start), log.txt and crash dumps (*.dmp)
.SH SEE ALSO
.BR tarsen-gui (1)
]=])
file(WRITE "${OUT}" "${page}")
