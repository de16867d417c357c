#!/usr/bin/python3
"""qnhost serve in headless Chromium, driven as a person drives the page.

  bench_browser.py --out DIR --dblclk M --increment M --crash M --exit-make M --hang M --sound M -- QNHOST...

QNHOST is the command that runs qnhost (on win32: the emulator, then
qnhost.exe). Each case starts its own server; a failure names the case.
"""
import argparse
import math
import os
import signal
import struct
import shutil
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys


class Server:
    """A qnhost serve process and the address it printed. It runs in a
    process group of its own, with the copies it starts, and stopping it
    ends the whole group: under Wine a server the signal alone did not end
    was seen still running after a test under load had passed."""

    def __init__(self, qnhost, module, options=()):
        self.process = subprocess.Popen(qnhost + ["serve"] + list(options) + [module], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        start_new_session=True)
        line = []
        reader = threading.Thread(target=lambda: line.append(self.process.stdout.readline()), daemon=True)
        reader.start()
        reader.join(60)
        if not line or not line[0].startswith("qnhost serve: http://127.0.0.1:"):
            self.stop()
            raise AssertionError("qnhost serve printed no address: %r %s" % (line, self.process.stderr.read()))
        self.url = line[0].split(": ", 1)[1].strip()
        self.root = self.url.split("/?")[0]
        self.token = self.url.split("token=")[1]
        self.port = int(self.root.rsplit(":", 1)[1])

    def signal_group(self, number):
        try:
            os.killpg(self.process.pid, number)
        except ProcessLookupError:
            pass  # the group has ended

    def stop(self):
        self.signal_group(signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            pass
        # Whatever of the group is left (the server, a copy it started).
        self.signal_group(signal.SIGKILL)
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def status_of(url, headers=None):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {}), timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def wait_for(driver, condition, what, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if driver.execute_script("return " + condition):
            return
        time.sleep(0.05)
    state = driver.execute_script("return JSON.stringify(window.qnBench || null)")
    # (No state at all: the page's script did not run; the console says why.)
    console = [entry.get("message", "") for entry in driver.get_log("browser")]
    raise AssertionError("%s: not seen in %d s (%s); the page's state: %s; its console: %s" % (
        what, seconds, condition, state[:2000], console[-5:]))


def open_page(driver, server, pins):
    driver.get(server.url)
    wait_for(driver, "window.qnBench && qnBench.pins.length == %d && qnBench.done >= 1" % pins, "the module's pins")


def type_value(driver, pin, value):
    field = driver.find_element(By.CSS_SELECTOR, 'input[type=number][data-pin="%d"]' % pin)
    field.clear()
    field.send_keys(value, Keys.TAB)


def expect_and_replay(driver, server, qnhost, module, pin, out, name):
    """Adds an expect of the pin's value, saves the scenario, replays it."""
    done = driver.execute_script("return qnBench.done")
    driver.find_element(By.CSS_SELECTOR, 'button[data-expect="%d"]' % pin).click()
    wait_for(driver, "qnBench.done > %d" % done, "the expectation's run")
    scenario = driver.execute_async_script(
        "fetch('/scenario').then(r => r.text()).then(arguments[arguments.length - 1])")
    path = os.path.join(out, name)
    with open(path, "w") as f:
        f.write(scenario)
    replay = subprocess.run(qnhost + ["run", module, path], capture_output=True, text=True, timeout=120)
    assert replay.returncode == 0, "%s: qnhost run of the saved scenario: %d\n%s\n%s%s" % (
        name, replay.returncode, scenario, replay.stdout[-3000:], replay.stderr)
    return scenario


def double_click_resets(driver, args, qnhost):
    with Server(qnhost, args.dblclk) as server:
        open_page(driver, server, 6)
        type_value(driver, 1, "0.5")  # "Reset Value"
        wait_for(driver, "qnBench.values[1] == '0.5'", "Reset Value 0.5")
        ActionChains(driver).double_click(
            driver.find_element(By.CSS_SELECTOR, 'button.press[data-pin="0"]')).perform()
        wait_for(driver, "qnBench.values[3] == '0.5'", "Animation Position reset by the double click")
        shown = driver.find_element(By.ID, "value-3").text
        assert shown == "0.5", "the page shows Animation Position %r" % shown
        # CTRL with the double click: a random value where the module asks
        # Windows for the key (the win32 module), the reset value natively.
        ActionChains(driver).key_down(Keys.CONTROL).double_click(
            driver.find_element(By.CSS_SELECTOR, 'button.press[data-pin="0"]')).key_up(Keys.CONTROL).perform()
        done = driver.execute_script("return qnBench.done")
        if args.windows:
            wait_for(driver, "qnBench.values[3] != '0.5'", "a random Animation Position from CTRL + double click")
        else:
            wait_for(driver, "qnBench.done >= %d + 0 && document.getElementById('warnings').textContent"
                     ".includes('asks no one about the keyboard')" % done, "the word that CTRL is not seen")
        ActionChains(driver).double_click(
            driver.find_element(By.CSS_SELECTOR, 'button.press[data-pin="0"]')).perform()
        wait_for(driver, "qnBench.values[3] == '0.5' && !qnBench.ctrl", "the reset value again without CTRL")
        driver.save_screenshot(os.path.join(args.out, "bench.png"))
        scenario = expect_and_replay(driver, server, qnhost, args.dblclk, 3, args.out, "dblclk.qns")
        assert 'expect "Animation Position" 0.5' in scenario, scenario


def a_value_moves_and_replays(driver, args, qnhost):
    with Server(qnhost, args.increment) as server:
        open_page(driver, server, 8)
        type_value(driver, 3, "3")  # "Max"
        wait_for(driver, "qnBench.values[3] == '3.0'", "Max 3")
        incr = driver.find_element(By.CSS_SELECTOR, 'button.press[data-pin="0"]')
        for _ in range(2):
            incr.click()
            time.sleep(0.3)
        wait_for(driver, "qnBench.values[7] == '2.0'", "Value Out stepped twice")
        scenario = expect_and_replay(driver, server, qnhost, args.increment, 7, args.out, "increment.qns")
        assert "expect 7 2.0" in scenario, scenario


def a_scenario_steps_in_the_page(driver, args, qnhost):
    with Server(qnhost, args.increment) as server:
        open_page(driver, server, 8)
        path = os.path.join(args.out, "steps.qns")
        with open(path, "w") as f:
            f.write('# three steps\nchange "Max" 3.0\npress "Incr"\nrelease "Incr"  # steps up\n')
        driver.find_element(By.ID, "load").send_keys(path)
        wait_for(driver, "document.getElementById('next').textContent == 'next: change \"Max\" 3.0'", "the first step")
        for k in range(3):
            done = driver.execute_script("return qnBench.done")
            driver.find_element(By.ID, "step").click()
            wait_for(driver, "qnBench.done > %d" % done, "step %d" % (k + 1))
        wait_for(driver, "qnBench.values[7] == '1.0' && document.getElementById('step').disabled", "Value Out after the steps")


def a_set_up_runs_first_and_after_a_restart(driver, args, qnhost):
    setup = os.path.join(args.out, "setup.qns")
    with open(setup, "w") as f:
        f.write('change "Max" 5.0\n')
    with Server(qnhost, args.increment, ["--setup", setup]) as server:
        open_page(driver, server, 8)
        wait_for(driver, "qnBench.values[3] == '5.0'", "Max from the set-up")
        driver.find_element(By.ID, "line").send_keys("change \"Max\" 2.0", Keys.ENTER)
        wait_for(driver, "qnBench.values[3] == '2.0'", "Max from the page")
        post = "fetch('/restart', {method: 'POST'}).then(() => arguments[arguments.length - 1]())"
        driver.execute_async_script(post)
        wait_for(driver, "qnBench.values[3] == '5.0'", "Max from the set-up after the restart")
        scenario = driver.execute_async_script(
            "fetch('/scenario').then(r => r.text()).then(arguments[arguments.length - 1])")
        assert scenario.splitlines()[1:] == ['change "Max" 5.0'], scenario


def a_crash_leaves_the_server_answering(driver, args, qnhost):
    with Server(qnhost, args.crash) as server:
        driver.get(server.url)
        wait_for(driver, "window.qnBench && qnBench.done >= 1", "the crashing module's page")
        line = driver.find_element(By.ID, "line")
        line.send_keys("report 0", Keys.ENTER)
        wait_for(driver, "qnBench.ended !== null", "the module's end")
        said = driver.find_element(By.ID, "ended").text
        # The crash's source line (from the crash line, or a sanitizer's
        # report in those builds) and the command it came in.
        assert "BadModule.cpp:" in said, said
        assert ("qnhost serve: report 0: the module crashed or ended the process" in said
                or "runtime error" in said or "Sanitizer" in said), said
        assert status_of(server.url) == 200, "the server stopped answering after the crash"
        driver.find_element(By.ID, "restart").click()
        wait_for(driver, "qnBench.ended === null && qnBench.pins.length > 0", "the restarted module")


def an_end_at_the_start_is_said(driver, args, qnhost):
    # A module whose makeModule ends the process: said at once, not on the
    # first command.
    with Server(qnhost, args.exit_make) as server:
        driver.get(server.url)
        wait_for(driver, "window.qnBench && qnBench.ended !== null", "the module's end at its start")
        assert status_of(server.url) == 200


def a_hang_is_said_and_restarted(driver, args, qnhost):
    with Server(qnhost, args.hang) as server:
        driver.get(server.url)
        wait_for(driver, "window.qnBench && qnBench.done >= 1", "the hanging module's page")
        driver.find_element(By.ID, "line").send_keys("gui 10", Keys.ENTER)
        wait_for(driver, "qnBench.busy == 'gui 10'", "the word that the module is not answering")
        said = driver.find_element(By.ID, "ended").text
        assert "not answering" in said.lower(), said
        driver.find_element(By.ID, "restart").click()
        wait_for(driver, "qnBench.busy === null && qnBench.ended === null && qnBench.done >= 1",
                 "the restarted module")
        assert status_of(server.url) == 200


def strangers_are_refused(args, qnhost):
    with Server(qnhost, args.dblclk) as server:
        cases = [
            ("no token", server.root + "/", {}),
            ("a wrong token", server.root + "/?token=" + "0" * 32, {}),
            ("another site's page", server.url, {"Origin": "http://evil.example"}),
            ("another host's name", server.url, {"Host": "evil.example:%d" % server.port}),
            ("the scenario without the token", server.root + "/scenario", {}),
        ]
        for what, url, headers in cases:
            status = status_of(url, headers)
            assert status == 403, "%s: %d, not 403" % (what, status)
        assert status_of(server.url) == 200


def audio_reaches_the_page(driver, args, qnhost):
    with Server(qnhost, args.sound) as server:
        open_page(driver, server, 3)
        line = driver.find_element(By.ID, "line")
        for command in ('set "Time" 0.5 0', 'fill "In" sine 440 0.5', 'status "In" 2'):
            line.clear()
            line.send_keys(command, Keys.ENTER)
        # The choosers show what the typed commands set.
        wait_for(driver, "document.querySelector('select[data-signal=\"0\"]').value == 'sine 440 0.5' && "
                 "document.querySelector('select[data-status=\"0\"]').value == '2'", "the choosers following")
        driver.find_element(By.ID, "audio-toggle").click()
        wait_for(driver, "qnBench.chunks >= 40", "40 blocks of audio")
        driver.save_screenshot(os.path.join(args.out, "bench-audio.png"))
        driver.find_element(By.ID, "audio-toggle").click()
        peak = driver.execute_script("return qnBench.peaks[2]")
        assert peak > 0.1, "the output's peak in the latest block: %r" % peak
        print("audio: %d blocks, %d underruns" % (driver.execute_script("return qnBench.chunks"),
                                                  driver.execute_script("return qnBench.underruns")))
        # A WAV file of one's own into "In", recorded under its name.
        tone = os.path.join(args.out, "tone.wav")
        with wave.open(tone, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(b"".join(struct.pack("<h", int(16000 * math.sin(2 * math.pi * 440 * k / 44100)))
                                   for k in range(22050)))
        done = driver.execute_script("return qnBench.done")
        driver.find_element(By.CSS_SELECTOR, 'input[data-wav="0"]').send_keys(tone)
        wait_for(driver, "qnBench.done > %d" % done, "the WAV file's fill")
        line.clear()
        line.send_keys("samples 4410", Keys.ENTER)
        wait_for(driver, "qnBench.peaks[0] > 0.4 && qnBench.peaks[0] < 0.5", "the WAV file's samples fed")
        scenario = driver.execute_async_script(
            "fetch('/scenario').then(r => r.text()).then(arguments[arguments.length - 1])")
        assert 'fill 0 wav "tone.wav"' in scenario and "/" not in scenario.split('wav "tone.wav"')[0].splitlines()[-1], scenario
        path = os.path.join(args.out, "sound.qns")
        with open(path, "w") as f:
            f.write(scenario)
        replay = subprocess.run(qnhost + ["run", args.sound, path], capture_output=True, text=True, timeout=120)
        assert replay.returncode == 0, "sound.qns: %d\n%s" % (replay.returncode, replay.stderr)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--out", "--dblclk", "--increment", "--crash", "--exit-make", "--hang", "--sound"):
        parser.add_argument(option, required=True)
    parser.add_argument("--windows", action="store_true", help="the 32-bit Windows tools")
    parser.add_argument("qnhost", nargs="+")
    args = parser.parse_args()
    qnhost = args.qnhost
    # The browser's profile lives in the test's own folder and goes with
    # the run: a profile left in the system's temporary folder by every run
    # (7 MB each) once filled a shared disk.
    profile = os.path.join(args.out, "chromium-profile")
    shutil.rmtree(profile, ignore_errors=True)
    try:
        return drive(args, qnhost, profile)
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def drive(args, qnhost, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # No background fetches (this machine's network is closed); the sandbox
    # is left on but where Chromium will not start without it off, as root.
    flags = ["--headless=new", "--disable-gpu", "--window-size=1280,900", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + profile]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    for a in flags:
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    failed = 0
    try:
        for case in (double_click_resets, a_value_moves_and_replays, a_scenario_steps_in_the_page,
                     a_set_up_runs_first_and_after_a_restart, a_crash_leaves_the_server_answering,
                     an_end_at_the_start_is_said, a_hang_is_said_and_restarted,
                     audio_reaches_the_page):
            try:
                began = time.time()
                case(driver, args, qnhost)
                print("ok   %s (%.1f s)" % (case.__name__, time.time() - began))
            except Exception as e:  # every case runs; each failure is named
                failed += 1
                print("FAIL %s: %s" % (case.__name__, e))
        try:
            strangers_are_refused(args, qnhost)
            print("ok   strangers_are_refused")
        except Exception as e:
            failed += 1
            print("FAIL strangers_are_refused: %s" % e)
    finally:
        driver.quit()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
