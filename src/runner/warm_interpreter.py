# The warm interpreter: imports what nearly every scene imports once, then forks one fresh child per
# run on request. It runs in a sandbox of its own that holds the scenes' root folder and keeps the
# capability to mount within its own user namespace; every child builds a sandbox of its own from it
# (a mount namespace that shows only its scene folder and a private /tmp, a pid namespace of its own),
# drops every capability and only then runs the scene's wrapper, exactly as a cold start would.
#
# Started as: python -I -c <this> <scenes root>, with the request
# socket (SOCK_SEQPACKET) as descriptor 3. A request is one message: a JSON object {"scene", "wrapper",
# "env", "argv"} with the run's standard output, standard error and status pipes as descriptors, and
# optionally a fourth that the script gets as its descriptor 3 (as a cold start's would). The
# answer is {"pid"} with a pidfd of the run, or {"error"}. The run's status pipe gets "exit N" or
# "signal N" when the script's process has ended.
import os, sys, json, socket, signal, ctypes, array, time, re, select
import gc

# The collector would touch every object's header in each child, copying the whole heap page by page;
# what is imported here is frozen out of its reach before the first fork, and each child collects anew.
gc.disable()

_GW_SOCK_FD = 3
_GW_ROOT = os.path.normpath(sys.argv[1])
# Empty folders the warm sandbox provides for moving mounts about.
_GW_SCENE_STAGE, _GW_OLD_TMP = "/run/glyphwick/scene", "/run/glyphwick/tmp"

# The imports that every run would otherwise pay for. None of them starts a thread.
import numpy, numpy.random
import matplotlib
import matplotlib.font_manager
import matplotlib.pyplot
import matplotlib.backends.backend_qt5agg
import PyQt5.QtWidgets, PyQt5.QtGui, PyQt5.QtCore
import runpy, json, logging, warnings, threading, types, builtins, random, traceback
import matplotlib.figure, matplotlib.widgets, matplotlib.animation, matplotlib.patches



def _gw_preload_window_libraries():
    # What every figure window loads once Qt starts: the X platform plug-in with the libraries it
    # needs, and fontconfig with its configuration and caches read. Loaded and relocated here, their
    # pages are shared by every run instead of being made again in each (none of it starts a thread).
    plugins = os.environ.get("QT_QPA_PLATFORM_PLUGIN_PATH", "")
    loaded = []
    for path in (os.path.join(plugins, "libqxcb.so"), "libfontconfig.so.1", "libGL.so.1"):
        try:
            loaded.append(ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_GLOBAL))
        except OSError:
            pass
    # Qt's GLX check loads Mesa's driver, and with it LLVM (megabytes of relocations) in each window.
    import glob
    with open("/proc/self/maps") as maps:
        gl = next((line.split()[-1] for line in maps if "/libGL.so" in line), None)
    if gl:
        for path in sorted(glob.glob(os.path.join(os.path.dirname(gl), "libLLVM-*.so.1")))[-1:]:
            try:
                ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_GLOBAL)
            except OSError:
                pass
    try:
        ctypes.CDLL("libfontconfig.so.1").FcInit()
    except (OSError, AttributeError):
        pass


_gw_preload_window_libraries()

_gw_libc = ctypes.CDLL(None, use_errno=True)
_gw_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
_gw_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
_gw_libc.unshare.argtypes = [ctypes.c_int]
_gw_libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
_gw_libc.syscall.restype = ctypes.c_long

CLONE_NEWNS, CLONE_NEWPID = 0x00020000, 0x20000000
MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC = 1, 2, 4, 8
MS_REMOUNT, MS_BIND, MS_MOVE, MS_REC, MS_PRIVATE = 32, 4096, 8192, 16384, 1 << 18
MNT_DETACH = 2
PR_SET_PDEATHSIG, PR_SET_NAME, PR_GET_NAME, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL = 1, 15, 16, 47, 4
SYS_capset = 126


class _GwSetupError(Exception):
    pass


def _gw_check(rc, what):
    if rc != 0:
        err = ctypes.get_errno()
        raise _GwSetupError("%s: %s" % (what, os.strerror(err)))


def _gw_mount(source, target, fstype, flags, data=None):
    enc = lambda s: None if s is None else os.fsencode(s)
    _gw_check(_gw_libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)), "mount " + target)


def _gw_bind(source, target, readonly):
    _gw_mount(source, target, None, MS_BIND | MS_REC)
    if readonly:
        _gw_mount(None, target, None, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV)


def _gw_set_name(name):
    # What ps and /proc/<pid>/comm show: the warm interpreter and a run's helpers by their roles,
    # a run's script as the interpreter it is.
    _gw_libc.prctl(PR_SET_NAME, ctypes.cast(ctypes.c_char_p(name), ctypes.c_void_p).value, 0, 0, 0)


def _gw_get_name():
    buf = ctypes.create_string_buffer(32)
    _gw_libc.prctl(PR_GET_NAME, ctypes.cast(buf, ctypes.c_void_p).value, 0, 0, 0)
    return buf.value


_GW_NAME = _gw_get_name()


def _gw_threads():
    return len(os.listdir("/proc/self/task"))


def _gw_send(sock, message, fds=()):
    data = json.dumps(message).encode()
    if fds:
        sock.sendmsg([data], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))])
    else:
        sock.send(data)


def _gw_no_more_user_namespaces():
    # This sandbox's user namespace may hold no further ones: set through a private proc mount, since
    # the sandbox's own shows /proc/sys read-only.
    stage = "/tmp/.glyphwick-proc"
    os.mkdir(stage, 0o700)
    _gw_mount("proc", stage, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    try:
        with open(stage + "/sys/user/max_user_namespaces", "w") as f:
            f.write("0")
    finally:
        _gw_libc.umount2(os.fsencode(stage), MNT_DETACH)
        os.rmdir(stage)


def _gw_under(path, folder):
    return path == folder or path.startswith(folder.rstrip("/") + "/")


def _gw_carried_mounts():
    # What the warm sandbox shows under /tmp besides the scenes' root: the display's socket and
    # authority, the user's fonts, the prepared font list. Each run's own /tmp shows them again.
    carried = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])
            if point.startswith("/tmp/") and not _gw_under(point, _GW_ROOT):
                carried.append((point, "ro" in fields[5].split(",")))
    return carried


def _gw_scene_mounts(scene):
    # The run's own mount namespace, laid out as a cold sandbox is: a private /tmp with what the
    # sandbox shows in it, and of the scenes' root only the scene's own folder, at its own path.
    _gw_mount(None, "/", None, MS_REC | MS_PRIVATE)
    carried = _gw_carried_mounts()
    _gw_bind(scene, _GW_SCENE_STAGE, False)
    _gw_check(_gw_libc.umount2(os.fsencode(_GW_ROOT), MNT_DETACH), "umount " + _GW_ROOT)
    _gw_mount("/tmp", _GW_OLD_TMP, None, MS_MOVE)
    _gw_mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755")
    os.mkdir("/tmp/xdg-runtime", 0o700)
    os.mkdir("/tmp/home", 0o755)
    for point, readonly in carried:
        source = _GW_OLD_TMP + point[len("/tmp"):]
        if os.path.isdir(source):
            os.makedirs(point, 0o755, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(point), 0o755, exist_ok=True)
            open(point, "a").close()
        _gw_bind(source, point, readonly)
    _gw_check(_gw_libc.umount2(os.fsencode(_GW_OLD_TMP), MNT_DETACH), "umount " + _GW_OLD_TMP)
    covered = not _gw_under(scene, "/tmp")
    if covered:
        _gw_mount("tmpfs", _GW_ROOT, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755")
    os.makedirs(scene, 0o755, exist_ok=True)
    _gw_mount(_GW_SCENE_STAGE, scene, None, MS_MOVE)
    if covered:
        _gw_mount(None, _GW_ROOT, None, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV)
    os.chdir(scene)


def _gw_proc_mount():
    _gw_mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)
    for name in ("sys", "sysrq-trigger", "irq", "bus"):
        path = "/proc/" + name
        if os.path.exists(path):
            _gw_bind(path, path, True)


def _gw_drop_capabilities():
    _gw_check(_gw_libc.prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0), "clear ambient capabilities")
    header = (ctypes.c_uint32 * 2)(0x20080522, 0)
    data = (ctypes.c_uint32 * 6)()
    _gw_check(_gw_libc.syscall(SYS_capset, header, data), "drop capabilities")
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(("CapInh:", "CapPrm:", "CapEff:", "CapAmb:")) and int(line.split()[1], 16) != 0:
                raise _GwSetupError("capabilities left: " + line.strip())


def _gw_status_text(status):
    if os.WIFSIGNALED(status):
        return "signal %d" % os.WTERMSIG(status), 128 + os.WTERMSIG(status)
    return "exit %d" % os.WEXITSTATUS(status), os.WEXITSTATUS(status)


def _gw_fail(sync, error):
    try:
        os.write(sync, ("error %s: %s" % (type(error).__name__, error)).encode()[:4000])
    finally:
        os._exit(127)


# Descriptors of a run's processes once it has started (3: what the program passes on to the script).
_GW_PASSED, _GW_STATUS, _GW_SYNC, _GW_ALIVE, _GW_ALIVE_WRITE = 3, 4, 5, 6, 7


def _gw_place(pairs):
    # Each source descriptor at its target, whatever their numbers; every other one closed (3 too).
    import fcntl
    high = [(fcntl.fcntl(source, fcntl.F_DUPFD, 100), target) for source, target in pairs]
    for fd in range(0, 100):
        if fd not in dict(pairs).values():
            try:
                os.close(fd)
            except OSError:
                pass
    for source, target in high:
        os.dup2(source, target)
    os.closerange(100, 1 << 16)


def _gw_child(request, fds):
    # The run's first process, in the warm sandbox's pid namespace: the program watches it and kills
    # its group to stop the run. It makes the run's sandbox, starts the run's init and reports its end.
    out, err, status = fds[:3]
    passed, sync = (fds[3], fds[4]) if len(fds) == 5 else (None, fds[3])
    try:
        _gw_set_name(b"glyphwick-run")
        signal.signal(signal.SIGCHLD, signal.SIG_DFL)
        os.setsid()
        null = os.open("/dev/null", os.O_RDONLY)
        alive_read, alive_write = os.pipe()
        _gw_place([(null, 0), (out, 1), (err, 2), (status, _GW_STATUS), (sync, _GW_SYNC),
                   (alive_read, _GW_ALIVE), (alive_write, _GW_ALIVE_WRITE)] +
                  ([(passed, _GW_PASSED)] if passed is not None else []))
    except BaseException as error:
        _gw_fail(sync, error)
    try:
        _gw_check(_gw_libc.unshare(CLONE_NEWNS | CLONE_NEWPID), "unshare")
        _gw_scene_mounts(request["scene"])
    except BaseException as error:
        _gw_fail(_GW_SYNC, error)
    init = os.fork()
    if init == 0:
        os.close(_GW_ALIVE_WRITE)
        os.close(_GW_STATUS)
        return _gw_init(request)
    for fd in (0, 1, 2, _GW_SYNC, _GW_ALIVE):
        os.close(fd)
    _gw_close_passed()
    while True:
        try:
            _, code = os.waitpid(init, 0)
            break
        except InterruptedError:
            continue
    text, exit_code = _gw_status_text(code)
    try:
        os.write(_GW_STATUS, text.encode())
    finally:
        os._exit(exit_code)


def _gw_close_passed():
    # Only the script keeps what was passed on to it (a pipe's end that tells of its reader or writer).
    try:
        os.close(_GW_PASSED)
    except OSError:
        pass


def _gw_init(request):
    # Pid 1 of the run's own pid namespace: everything the script starts dies with it, as in a cold
    # sandbox. It reaps orphans and ends with the script's status.
    try:
        _gw_set_name(b"glyphwick-init")
        _gw_libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        # The first process may have been killed before the death signal was asked for.
        if select.select([_GW_ALIVE], [], [], 0)[0]:
            os._exit(137)
        os.close(_GW_ALIVE)
        _gw_proc_mount()
    except BaseException as error:
        _gw_fail(_GW_SYNC, error)
    script = os.fork()
    if script == 0:
        return _gw_script(request)
    for fd in (0, 1, 2, _GW_SYNC):
        os.close(fd)
    _gw_close_passed()
    while True:
        try:
            pid, code = os.wait()
        except ChildProcessError:
            os._exit(0)
        except InterruptedError:
            continue
        if pid == script:
            os._exit(_gw_status_text(code)[1])


def _gw_script(request):
    try:
        _gw_set_name(_GW_NAME)
        _gw_drop_capabilities()
        os.environ.clear()
        os.environ.update(dict(entry.split("=", 1) for entry in request["env"] if "=" in entry))
        numpy.random.seed()  # the warm interpreter's state is every child's: draw afresh, as a cold start does
        _gw_blas_threads()
        code = compile(request["wrapper"], "<string>", "exec")
        argv = ["-c"] + [str(arg) for arg in request["argv"]]
        gc.enable()
        os.write(_GW_SYNC, b"ok")
        os.close(_GW_SYNC)
    except BaseException as error:
        _gw_fail(_GW_SYNC, error)
    return code, argv


def _gw_blas_threads():
    # OpenBLAS was loaded single-threaded so that nothing ran before the fork; a run gets its pool back.
    try:
        with open("/proc/self/maps") as f:
            path = next((line.split()[-1] for line in f if "libopenblas" in line), None)
        if path:
            count = int(os.environ.get("OPENBLAS_NUM_THREADS", os.cpu_count() or 1))
            ctypes.CDLL(path).openblas_set_num_threads(count)
    except Exception:
        pass


def _gw_read_sync(fd, deadline):
    data = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
    return data.decode(errors="replace")


def _gw_reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def _gw_serve(sock):
    while True:
        try:
            data, ancillary, flags, _ = sock.recvmsg(1 << 20, socket.CMSG_SPACE(16 * 4))
        except InterruptedError:
            continue
        fds = []
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.extend(array.array("i", payload[: len(payload) - len(payload) % 4]))
        if not data:
            os._exit(0)  # the program has gone
        _gw_reap()
        try:
            request = json.loads(data)
            scene = os.path.normpath(request["scene"])
            if len(fds) not in (3, 4) or flags & socket.MSG_CTRUNC:
                raise ValueError("a request carries three or four descriptors")
            if not (scene == _GW_ROOT or scene.startswith(_GW_ROOT.rstrip("/") + "/")) or not os.path.isabs(scene):
                raise ValueError("the scene folder is not under the scenes' root")
            request["scene"] = scene
        except (ValueError, KeyError, TypeError) as error:
            for fd in fds:
                os.close(fd)
            _gw_send(sock, {"error": "bad request: %s" % error})
            continue
        sync_read, sync_write = os.pipe()
        old_mask = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD})
        pid = os.fork()
        if pid == 0:
            signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
            os.close(sync_read)
            return _gw_child(request, fds + [sync_write])
        try:
            pidfd = os.pidfd_open(pid)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old_mask)
        for fd in fds + [sync_write]:
            os.close(fd)
        answer = _gw_read_sync(sync_read, time.monotonic() + 10)
        os.close(sync_read)
        if answer == "ok":
            _gw_send(sock, {"pid": pid}, [pidfd])
        else:
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
            _gw_send(sock, {"error": answer[len("error "):] if answer.startswith("error ") else "the run did not start"})
        os.close(pidfd)


def _gw_start():
    sock = socket.socket(fileno=_GW_SOCK_FD)
    try:
        _gw_set_name(b"glyphwick-warm")
        _gw_no_more_user_namespaces()
        os.chdir("/")
        signal.signal(signal.SIGCHLD, lambda *_: _gw_reap())
        threads = _gw_threads()
        if threads != 1:
            raise _GwSetupError("%d threads before the first fork" % threads)
        sys.stdout.flush()
        sys.stderr.flush()
        gc.collect()
        gc.freeze()
    except BaseException as error:
        _gw_send(sock, {"error": str(error)})
        os._exit(1)
    _gw_send(sock, {"ready": True, "pid": os.getpid()})
    code = _gw_serve(sock)
    sock.detach()
    return code


_gw_run = _gw_start()
# Only a run's script process comes here: the wrapper runs as the whole "-c" program of a cold start
# would, in a fresh __main__, and a failure reads as a cold start's does (no frame of this file).
_gw_main = types.ModuleType("__main__")
_gw_main.__dict__["__builtins__"] = builtins
_gw_server_module, sys.modules["__main__"] = sys.modules["__main__"], _gw_main
sys.argv = _gw_run[1]
try:
    exec(_gw_run[0], _gw_main.__dict__)
except SystemExit:
    raise
except BaseException as _gw_error:
    _gw_error.__traceback__ = _gw_error.__traceback__.tb_next
    sys.excepthook(type(_gw_error), _gw_error, _gw_error.__traceback__)
    if isinstance(_gw_error, KeyboardInterrupt):
        sys.stderr.flush()
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
    sys.exit(1)
