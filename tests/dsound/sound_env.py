"""Sound devices for tests on machines without a sound card: OpenAL Soft's wave writer and
libao's null driver, each configured in a test's own directory."""
from pathlib import Path


def openal_wave_writer(directory):
    """Environment whose default OpenAL device writes what it plays (in real time) to a WAV
    file in directory; returns (env, wav path)."""
    directory = Path(directory)
    wav = directory / "played.wav"
    conf = directory / "alsoft.conf"
    conf.write_text(f"[general]\ndrivers=wave\n[wave]\nfile={wav}\n")
    return {"ALSOFT_CONF": str(conf)}, wav


def openal_without_device(directory):
    """Environment in which OpenAL finds no device at all."""
    conf = Path(directory) / "alsoft.conf"
    conf.write_text("[general]\ndrivers=none\n")
    return {"ALSOFT_CONF": str(conf)}


def libao_null_driver(directory):
    """Environment whose default libao driver is the null driver (HOME holds its .libao)."""
    home = Path(directory) / "home"
    home.mkdir(exist_ok=True)
    (home / ".libao").write_text("default_driver=null\n")
    return {"HOME": str(home)}
