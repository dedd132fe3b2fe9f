#!/bin/sh
# Fills a store folder with COUNT generated messages, numbered from 1, for
# walks over large folders:  generate-folder.sh FOLDER COUNT
set -eu
[ $# -eq 2 ] || { echo "usage: $0 FOLDER COUNT" >&2; exit 2; }
mkdir -p "$1"
awk -v dir="$1" -v count="$2" 'BEGIN {
  for (i = 1; i <= count; i++) {
    file = sprintf("%s/%04d.eml", dir, i)
    printf "From: \"Sender %d\" <sender%d@example.org>\r\n", i % 97, i % 97 > file
    printf "To: bob@example.org\r\n" > file
    printf "Subject: Generated message %d\r\n", i > file
    printf "Date: Tue, 01 Mar 2011 %02d:%02d:%02d +0000\r\n", (i / 3600) % 24, (i / 60) % 60, i % 60 > file
    printf "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nBody of message %d.\r\n", i > file
    close(file)
  }
}'
