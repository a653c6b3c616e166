#!/usr/bin/env bash
# The disk core touches no file, process or signal: the undefined symbols of its archive, as nm
# lists them (C names as they are, not demangled), name none of the C library's functions for
# those, in any of their variants. Usage: core_alone.sh NM ARCHIVE
set -euo pipefail
nm_tool=$1
archive=$2
forbidden='^(open|open64|__open_2|__open64_2|openat|openat64|creat|read|__read_chk|pread|pread64|readv|write|pwrite|pwrite64|writev|close|fsync|fdatasync|rename|renameat|renameat2|unlink|unlinkat|link|flock|fcntl|fcntl64|lseek|lseek64|signal|sigaction|sigprocmask|raise|kill|exit|_exit|_Exit|abort|atexit|printf|__printf_chk|fprintf|__fprintf_chk|vprintf|vfprintf|puts|fputs|fputc|putc|putchar|putc_unlocked|fwrite|fflush|fclose|fdopen|fopen|fopen64|freopen|setvbuf|perror|stat|stat64|lstat|lstat64|fstat|fstat64|__xstat|__xstat64|__lxstat|__fxstat|__fxstat64|statx|mmap|mmap64|munmap|mallopt|getpid|syscall|access|readlink|mkstemp|fchmod|fchown|chmod|clock_gettime)$'
undefined=$("$nm_tool" -u "$archive" | awk 'NF >= 2 { print $NF }' | sed 's/@.*//' | sort -u)
found=$(grep -E "$forbidden" <<<"$undefined" || true)
if [ -n "$found" ]; then
  echo "the core library calls host functions:"
  echo "$found"
  exit 1
fi
echo "the core library calls no host function"
