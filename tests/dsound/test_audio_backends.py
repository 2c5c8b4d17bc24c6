"""The two audio back ends' unit programs: OpenAL against the wave writer, libao against a
recording stand-in of the library."""
from harness import BUILD, run_i386
from sound_env import openal_wave_writer


def run_unit_program(name, env):
    proc = run_i386(BUILD / "tests" / "dsound" / name, timeout=300, env=env)
    output = proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")
    assert proc.returncode == 0, output
    assert "Status: SUCCESS!" in output, output


def test_openal_back_end(tmp_path):
    env, wav = openal_wave_writer(tmp_path)
    env["AUDIO_TEST_WAV"] = str(wav)
    run_unit_program("audio_openal_tests", env)


def test_libao_back_end(tmp_path):
    run_unit_program("audio_libao_tests", {})
