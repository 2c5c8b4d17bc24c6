"""Entry points are real stdcall functions, callable from a 4-byte aligned guest."""
from harness import run_platform


def test_entries_balance_the_stack_from_any_alignment(tmp_path):
    result = run_platform(tmp_path, guest="stack")
    assert result.returncode == 0, result.guest_log() or result.stdout
    after = result.after_loader()
    # Four frame shifts, each calling RegSetValueExA and GetUserNameA once.
    reg = [l for l in after if l.startswith("RegSetValueExA(")]
    assert reg == ["RegSetValueExA( hKey=0x80000001 , lpValueName='Best' , dwType=1 , lpData=(nil) , cbData=4"] * 4
    assert len([l for l in after if l.startswith("GetUserNameA(")]) == 4
