"""DirectInput from a guest: each refusal prints its failure line with its fixed position."""
from harness import run_platform
from live import guest_file


def test_refusals_print_their_failure_lines(tmp_path):
    result = run_platform(tmp_path, guest="dinput", stdin=b"x")
    assert result.returncode == 0, result.guest_log() or result.stdout
    assert int(guest_file(tmp_path, "checks.txt").read_text()) == 20, result.stdout
    failures = [l for l in result.after_loader() if l.startswith("FAILED:")]
    assert failures == [
        "FAILED: dinput/IDirectInput:513 IDirectInputA_CreateDevice() -> -2147024809",
        "FAILED: dinput/IDirectInput:521 IDirectInputA_CreateDevice() -> -2147467262",
        "FAILED: dinput/IDirectInput:352 IDirectInputDeviceA_Acquire() -> -2147024809",
        "FAILED: dinput/IDirectInput:381 IDirectInputDeviceA_SetDataFormat() -> -2147024809",
        "FAILED: dinput/IDirectInput:408 IDirectInputDeviceA_SetCooperativeLevel() -> -2147024809",
        "FAILED: dinput/IDirectInput:382 IDirectInputDeviceA_SetDataFormat() -> -2147024809",
    ]
