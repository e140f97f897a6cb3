#!/bin/sh
# Stands in for LibreOffice in the PDF conversion tests. FAKE_SOFFICE_MODE picks the behaviour;
# FAKE_SOFFICE_LOG (when set) receives the arguments, one per line, and the pids it started.
outdir=""
doc=""
prev=""
for a in "$@"; do
  if [ "$prev" = "--outdir" ]; then outdir="$a"; fi
  prev="$a"
  doc="$a"
done
if [ -n "$FAKE_SOFFICE_LOG" ]; then
  for a in "$@"; do echo "arg $a" >> "$FAKE_SOFFICE_LOG"; done
  echo "pid $$" >> "$FAKE_SOFFICE_LOG"
fi
stem=$(basename "$doc" .docx)
pdf="$outdir/$stem.pdf"
good_pdf() { printf '%%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%%%EOF\n' > "$pdf"; }
case "$FAKE_SOFFICE_MODE" in
  hang)
    sleep 1000 &
    [ -n "$FAKE_SOFFICE_LOG" ] && echo "pid $!" >> "$FAKE_SOFFICE_LOG"
    wait ;;
  ignore_term)
    trap '' TERM
    sleep 1000 &
    [ -n "$FAKE_SOFFICE_LOG" ] && echo "pid $!" >> "$FAKE_SOFFICE_LOG"
    while :; do wait; done ;;
  noop) exit 0 ;;
  fail) exit 1 ;;
  truncated) printf '%%PDF-1.4\n1 0 obj <<' > "$pdf"; exit 0 ;;
  empty) : > "$pdf"; exit 0 ;;
  slow) sleep 2; good_pdf; exit 0 ;;
  *) good_pdf; exit 0 ;;
esac
