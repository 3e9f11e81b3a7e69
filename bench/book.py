"""The benchmarks' real book: the Octave manual (1,158 pages, made by pdfTeX), from Debian's octave-doc.

Fetched once with apt-get download and kept in the build's bench-cache folder.
"""
import glob, os, shutil, subprocess

BOOK_PACKAGE = "octave-doc"
BOOK_MEMBER = "usr/share/doc/octave/octave.pdf"


def fetch_book(build):
    """The book's path, or None with the reason printed. Cached: the network is needed only once."""
    cache = os.path.join(build, "bench-cache")
    book = os.path.join(cache, "book.pdf")
    if os.path.exists(book):
        return book
    os.makedirs(cache, exist_ok=True)
    try:
        for old in glob.glob(os.path.join(cache, "*.deb")):
            os.remove(old)
        subprocess.run(["apt-get", "download", BOOK_PACKAGE], cwd=cache, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
        debs = glob.glob(os.path.join(cache, f"{BOOK_PACKAGE}_*.deb"))
        if not debs:
            raise RuntimeError("apt-get download left no package")
        unpacked = os.path.join(cache, "unpacked")
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", debs[0], unpacked], check=True, timeout=300)
        member = os.path.join(unpacked, BOOK_MEMBER)
        if os.path.exists(member + ".gz"):
            subprocess.run(["gunzip", "-k", member + ".gz"], check=True)
        os.replace(member, book)
        shutil.rmtree(unpacked, ignore_errors=True)
        for deb in debs:
            os.remove(deb)
        return book
    except (OSError, RuntimeError, subprocess.SubprocessError) as e:
        detail = getattr(e, "stderr", None)
        detail = detail.decode(errors="replace").strip()[:200] if isinstance(detail, bytes) else str(e)
        print(f"could not fetch the book from {BOOK_PACKAGE} ({detail})", flush=True)
        return None
