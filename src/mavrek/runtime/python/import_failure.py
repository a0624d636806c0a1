# What the solver's import check does when the import fails: it tells a
# solver the interpreter lacks from an import that ran short of memory,
# descriptors or processes, which says nothing of the solver. The check
# (interpreter_probe.cpp) defines these functions, runs the import in a try
# block and calls _import_failed from its except clause with the mark and
# exit status of each outcome.


def _import_failed(failure, lacks_mark, lacks_status, short_mark, short_status):
    # Ends the interpreter at once: its usual ending could itself run short
    # and end it with another status.
    import os
    import sys
    try:
        words = _short_of_resources(failure)
    except MemoryError:
        words = 'MemoryError'
    if words is None:
        sys.stderr.write(lacks_mark + '\n')
        sys.stderr.flush()
        os._exit(lacks_status)
    sys.stderr.write(short_mark + '\n' + words + '\n')
    sys.stderr.flush()
    os._exit(short_status)


def _short_of_resources(failure):
    # The interpreter's words for a failure for want of resources, None for
    # another failure. Such a failure is, anywhere in the chain of causes, a
    # MemoryError, an OSError of such an errno, a library the loader could
    # not open or map for want of them, or a SystemError (what an allocation
    # that lost its exception leaves); the innermost one is told, as a
    # library's own wrapper around it adds only advice.
    import errno
    import os
    spent = (errno.ENOMEM, errno.EMFILE, errno.ENFILE, errno.EAGAIN)
    loader = (os.strerror(errno.ENOMEM), os.strerror(errno.EMFILE), 'failed to map segment from shared object')
    chain = []
    why = failure
    while why is not None and len(chain) < 100:
        chain.append(why)
        why = why.__cause__ or why.__context__
    found = [e for e in chain if isinstance(e, (MemoryError, SystemError))
             or isinstance(e, OSError) and e.errno in spent or any(w in str(e) for w in loader)]
    if found:
        return _words(found[-1])
    # An allocation that failed may also surface as another error, its own
    # lost on the way; at a limit the interpreter has all but reached, that
    # is what happened. A module that is not there is missing all the same.
    if isinstance(chain[-1], ModuleNotFoundError):
        return None
    limit = _limit_reached()
    return f'{_words(chain[-1])} (at its {limit})' if limit else None


def _words(error):
    return type(error).__name__ + (': ' + str(error) if str(error) else '')


def _limit_reached():
    # The limit on the address space or data size this process is within
    # 32 MiB of (as a library's mapping or a block that did not fit would
    # be), or None.
    # A MemoryError here is one too: it goes on to the caller.
    try:
        with open('/proc/self/limits') as f:
            limits = f.read().splitlines()
        with open('/proc/self/status') as f:
            status = dict(line.split(':', 1) for line in f.read().splitlines() if ':' in line)
        for name, field, what in (('Max address space', 'VmPeak', 'address-space limit'),
                                  ('Max data size', 'VmData', 'data-size limit')):
            soft = next((line[len(name):].split()[0] for line in limits if line.startswith(name)), 'unlimited')
            if soft != 'unlimited' and field in status and int(soft) - int(status[field].split()[0]) * 1024 < 32 << 20:
                return f'{what} of {int(soft) >> 20} MiB'
    except (OSError, ValueError, IndexError):
        pass
    return None
