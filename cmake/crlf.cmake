# Copies a text file with its line ends turned into CRLF.
#   cmake -DFROM=text -DTO=copy -P crlf.cmake
file(READ ${FROM} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TO} "${text}")
