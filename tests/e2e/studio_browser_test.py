#!/usr/bin/env python3
"""kosound-studio in a real browser: Debian's Chromium, headless, driven by
Selenium through chromedriver, on a studio playing on the null output.

  studio_browser_test.py STUDIO BANK SCREENSHOT.png SOUND_SCREENSHOT.png [RECORDING.wav]

Moves the power with the keyboard and sees the engine voice's frequency on the
page follow the engine formula, presses an event and sees a pool voice play,
sees the gun's note until a vehicle is named, picks a vehicle and holds the gun
on, edits a file of the bank and sees the reload and the check's finding;
opens the warning alarm's sound (RECORDING, a real recording, in its place
when given): its waveform zoomed, its loop seam, its findings, an audition
looping at two rates; mends a loop and plays A and B; clicks a row of the
bank at a glance; mends the headroom; takes a screenshot of the page, one of
the sound and one of the bank at a glance (SCREENSHOT's name with -bank).
At 1024 px on a screen of two device pixels a CSS pixel: every chart is drawn
at its box's size in device pixels, with round ticks.
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

STUDIO, BANK, SCREENSHOT, SOUND_SCREENSHOT = sys.argv[1:5]
RECORDING = sys.argv[5] if len(sys.argv) > 5 and os.path.exists(sys.argv[5]) else None


class Page:
    """The studio's page in the browser, and how a case reads it."""

    def __init__(self, driver, url, bank):
        self.driver, self.url, self.bank = driver, url, bank
        self.wait = WebDriverWait(driver, 10, poll_frequency=0.1)

    # The table is drawn anew ten times a second: read it in one go.
    def cell(self, voice, column):
        return self.driver.execute_script(
            "for (const tr of document.querySelectorAll('#voices tr'))"
            "  if (tr.dataset.voice === arguments[0]) return tr.children[arguments[1]].textContent;"
            "return null;", voice, column)

    def file_button(self, voice):
        return self.driver.execute_script(
            "for (const tr of document.querySelectorAll('#voices tr'))"
            "  if (tr.dataset.voice === arguments[0]) return tr.children[1].querySelector('button');", voice)

    def shown(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    # A sound's view, opened from its voice's file.
    def open_sound(self, voice):
        self.driver.execute_script(
            "for (const tr of document.querySelectorAll('#voices tr'))"
            "  if (tr.dataset.voice === arguments[0]) tr.children[1].querySelector('button').click();", voice)


def power_follows_the_keyboard(page):
    driver, wait, cell = page.driver, page.wait, page.cell
    wait.until(lambda d: cell("engine propeller", 4) is not None)
    # The header says what resamples the bank's files on this device.
    wait.until(lambda d: "resampl" in d.find_element(By.ID, "playback").text)
    print("playback:", driver.find_element(By.ID, "playback").text)
    # The engine type is what the host asked: none yet.
    engine = Select(driver.find_element(By.ID, "engine"))
    assert engine.first_selected_option.text == "none", engine.first_selected_option.text
    engine.select_by_visible_text("propeller")
    body = driver.find_element(By.TAG_NAME, "body")
    # The keyboard: 5 is power 0.5, then two steps up to 0.6. The
    # propeller of the demo bank is recorded at 11025 Hz.
    body.send_keys("5")
    wait.until(lambda d: cell("engine propeller", 4) == "%d Hz" % int(1.5 * 11025 * 0.5))
    body.send_keys(Keys.ARROW_UP, Keys.ARROW_UP)
    wait.until(lambda d: cell("engine propeller", 4) == "%d Hz" % int(1.6 * 11025 * 0.5))
    assert cell("engine propeller", 2) == "looping", cell("engine propeller", 2)
    print("power: the engine voice follows the slider:", cell("engine propeller", 4))


def an_event_and_the_gun(page):
    driver, wait, cell = page.driver, page.wait, page.cell
    driver.find_element(By.ID, "event3").click()  # bang
    wait.until(lambda d: cell("bang", 2) == "playing")
    print("event: bang playing")

    assert driver.find_element(By.ID, "gunNote").is_displayed(), "the gun's note before a vehicle is named"
    vehicle = driver.find_element(By.ID, "vehicle")
    vehicle.send_keys("MUSTANG")
    driver.find_element(By.ID, "sendVehicle").click()
    driver.find_element(By.ID, "gun").click()
    wait.until(lambda d: cell("gun WW2", 2) == "looping")
    assert driver.find_element(By.ID, "gun").text == "Gun on"
    assert not driver.find_element(By.ID, "gunNote").is_displayed(), "no note once a vehicle is named"
    print("gun: the warbird's gun loops")


def opened_again_the_controls_say_the_flight(page):
    driver, wait, url, cell = page.driver, page.wait, page.url, page.cell
    # The page opened again, on the flight as it stands: its controls
    # say what the studio holds, not the page's defaults.
    driver.get(url)
    wait.until(lambda d: cell("engine propeller", 4) is not None)
    wait.until(lambda d: d.find_element(By.ID, "vehicle").get_attribute("value") == "MUSTANG")
    assert abs(float(driver.find_element(By.ID, "power").get_attribute("value")) - 0.6) < 1e-6
    assert driver.find_element(By.ID, "gun").text == "Gun on"
    print("opened again: vehicle MUSTANG, power 0.60, gun on")


def a_held_click_or_a_key_opens_the_row_pressed(page):
    driver, wait, shown, file_button = page.driver, page.wait, page.shown, page.file_button
    for voice, file in [("engine jet", "sound/engine.wav"), ("engine afterburner", "sound/burner.wav")] * 3:
        ActionChains(driver).move_to_element(file_button(voice)).click_and_hold().pause(0.3).release().perform()
        wait.until(lambda d: shown("soundTitle").startswith(voice + ": " + file))
    button = file_button("engine propeller")
    driver.execute_script("arguments[0].focus()", button)
    time.sleep(0.5)
    assert driver.execute_script("return document.activeElement === arguments[0]", button), "the focus stays"
    button.send_keys(Keys.ENTER)
    wait.until(lambda d: shown("soundTitle").startswith("engine propeller: sound/prop9.wav"))
    print("held clicks and a key opened the files pressed")
    # An engine's rates, and a rate typed in the box.
    wait.until(lambda d: "the engine plays it at 5512 to 11025 Hz" in shown("auditionRange"))
    driver.find_element(By.ID, "fullRate").click()
    assert driver.find_element(By.ID, "auditionRateBox").get_attribute("value") == "11025"
    box = driver.find_element(By.ID, "auditionRateBox")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys("9000", Keys.ENTER)
    wait.until(lambda d: d.find_element(By.ID, "auditionRate").get_attribute("value") == "9000")
    driver.find_element(By.ID, "ownRate").click()
    assert box.get_attribute("value") == "11025"
    print("rates: engine full, 9000 typed, its own")


def the_headroom_is_said(page):
    driver, wait = page.driver, page.wait
    # The bank's headroom: the demo flight's mix goes past full scale
    # through DirectSound, and the check says which files to lower.
    wait.until(lambda d: "headroom: the demo flight sends" in d.find_element(By.ID, "check").text)
    said = [l for l in driver.find_element(By.ID, "check").text.splitlines() if l.startswith("headroom: the demo flight sends")]
    assert "through DirectSound" in said[0] and "sox in.wav out.wav gain -" in said[0], said
    print("headroom:", said[0][:100] + "...")


def a_save_reloads_and_is_checked(page):
    driver, wait, bank = page.driver, page.wait, page.bank
    with open(os.path.join(bank, "sound", "hit.wav"), "wb") as f:
        f.write(b"RIFF\x10\x00\x00\x00WAVEjunk")
    wait.until(lambda d: "sound/hit.wav" in d.find_element(By.ID, "reload").text)
    wait.until(lambda d: "hit.wav" in d.find_element(By.ID, "check").text)
    print("reload:", driver.find_element(By.ID, "reload").text)
    print("check:", driver.find_element(By.ID, "check").text.splitlines()[0])


def a_sounds_view_and_its_audition(page):
    driver, wait, shown, open_sound = page.driver, page.wait, page.shown, page.open_sound
    open_sound("alarm warning")
    wait.until(lambda d: "sound/warning.wav" in shown("soundTitle") and "of" in shown("waveSpan"))
    assert driver.find_element(By.ID, "seamPart").is_displayed(), "a looping slot shows its seam"
    wait.until(lambda d: "loop seam" in shown("soundFindings"))
    if RECORDING:
        assert "clicks where it loops" in shown("soundFindings"), shown("soundFindings")
    print("sound:", shown("soundTitle"), "/", shown("soundFindings").splitlines()[-1])
    whole = shown("waveSpan")
    driver.find_element(By.ID, "zoomIn").click()
    wait.until(lambda d: shown("waveSpan") != whole)
    span = [float(x) for x in re.findall(r"[0-9.]+", shown("waveSpan"))[:3]]
    assert abs((span[1] - span[0]) - span[2] / 2) < 0.002, span
    print("zoomed:", shown("waveSpan"))

    driver.find_element(By.ID, "playLoop").click()
    wait.until(lambda d: shown("auditionState").startswith("looping sound/warning.wav at "))
    rate = int(driver.find_element(By.ID, "auditionRate").get_attribute("min"))
    driver.execute_script("const r = document.getElementById('auditionRate'); r.value = arguments[0];"
                          "r.dispatchEvent(new Event('input'));", rate)
    wait.until(lambda d: shown("auditionState") == "looping sound/warning.wav at %d Hz" % rate)
    print("audition:", shown("auditionState"))
    driver.find_element(By.ID, "sound").screenshot(SOUND_SCREENSHOT)
    assert os.path.getsize(SOUND_SCREENSHOT) > 10000, "the sound's screenshot is nearly empty"
    driver.find_element(By.ID, "playStop").click()
    wait.until(lambda d: shown("auditionState") == "")


def a_dip_mended_heard_a_b_and_restored(page):
    driver, wait, shown, open_sound = page.driver, page.wait, page.shown, page.open_sound
    open_sound("alarm gear horn")
    wait.until(lambda d: "sound/gearhorn.wav" in shown("soundTitle"))
    wait.until(lambda d: d.find_element(By.ID, "turnPart").is_displayed())
    wait.until(lambda d: "dips" in shown("soundFindings"))
    print("a faded loop:", shown("soundFindings").splitlines()[-1][:100])

    # Mended from the page: the dip's Mend button, the original kept and
    # auditioned against the mended loop (A/B), then restored.
    driver.execute_script(
        "for (const p of document.querySelectorAll('#soundFindings div'))"
        "  if (p.textContent.includes('dips')) p.querySelector('button.mend').click();")
    wait.until(lambda d: "mended seam-dip" in shown("mendResult"))
    wait.until(lambda d: d.find_element(By.ID, "mendPart").is_displayed())
    wait.until(lambda d: "dips" not in shown("soundFindings") and "loop seam" in shown("soundFindings"))
    # The original under the mended loop, over its whole length.
    Select(driver.find_element(By.ID, "compareWith")).select_by_value("original")
    wait.until(lambda d: shown("compareTitle").startswith("sound/originals/gearhorn.wav · 3.000 s"))
    assert driver.find_element(By.ID, "wave2").is_displayed()
    # A and B say which one plays.
    lit = lambda d: [b for b in ("playOriginal", "playMended") if "on" in d.find_element(By.ID, b).get_attribute("class")]
    driver.find_element(By.ID, "playOriginal").click()
    wait.until(lambda d: shown("auditionState").endswith("(A: the original)") and lit(d) == ["playOriginal"])
    driver.find_element(By.ID, "abSwitch").click()
    wait.until(lambda d: shown("auditionState").startswith("looping sound/gearhorn.wav at ") and
               shown("auditionState").endswith("(B: the mended)") and lit(d) == ["playMended"])
    print("mended:", shown("mendResult").splitlines()[0][:100], "/ A/B:", shown("auditionState"))
    driver.find_element(By.ID, "playStop").click()
    driver.find_element(By.ID, "restore").click()
    wait.until(lambda d: "restored" in shown("mendResult"))
    wait.until(lambda d: not d.find_element(By.ID, "mendPart").is_displayed() and "dips" in shown("soundFindings"))
    print("restored:", shown("mendResult")[:80])


def the_bank_at_a_glance(page):
    driver, wait, shown, open_sound = page.driver, page.wait, page.shown, page.open_sound
    # The last mend's message belongs to the gear horn: it goes when
    # another sound opens.
    open_sound("alarm stall horn")
    wait.until(lambda d: "sound/stallhorn.wav" in shown("soundTitle") and shown("mendResult") == "")

    # The bank at a glance: a row a file, the loudest first; a hand's
    # click on the warning alarm's row opens it.
    chart = driver.find_element(By.ID, "bankChart")
    wait.until(lambda d: d.execute_script("return kosound.page.bankRows.length") >= 25)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", chart)
    row, y, rows = driver.execute_script(
        "const rows = kosound.page.bankRows, i = rows.findIndex((r) => r.file === 'sound/warning.wav');"
        "return [i, Chart.getChart('bankChart').scales.y.getPixelForValue(i), rows.length];")
    assert row >= 0
    ActionChains(driver).move_to_element_with_offset(chart, 0, y - chart.size["height"] / 2).click().perform()
    wait.until(lambda d: shown("soundTitle").startswith("alarm 2: warning: sound/warning.wav"))
    print("the bank at a glance: %d files; its warning alarm's row opened it" % rows)
    # Every file's label whole, left of the bars (none cut at the
    # canvas's edge), and the axis's title as large as the page's text.
    left, right, widest, title = driver.execute_script(
        "const c = Chart.getChart('bankChart'), y = c.scales.y, g = c.ctx;"
        "g.save(); g.font = '12px system-ui, sans-serif';"
        "const widest = Math.max(...c.data.labels.map((l) => g.measureText(l).width)); g.restore();"
        "return [y.left, y.right, widest, c.options.scales.x.title.font.size];")
    assert left >= 0 and right - 6 - widest >= 0, (left, right, widest)
    assert title >= 13, title
    print("the bank's labels: %.0f px wide in an axis of %.0f; its title %d px" % (widest, right - left, title))
    driver.find_element(By.ID, "bank").screenshot(SCREENSHOT.replace(".png", "-bank.png"))


def a_one_time_sound_has_no_seam(page):
    driver, wait, shown, open_sound = page.driver, page.wait, page.shown, page.open_sound
    open_sound("bang")
    wait.until(lambda d: "sound/bang.wav" in shown("soundTitle"))
    assert shown("auditionRange") == "", "an engine's rates stay with the engine"
    wait.until(lambda d: not d.find_element(By.ID, "seamPart").is_displayed())
    assert not driver.find_element(By.ID, "turnPart").is_displayed()
    print("a one-time sound: no seam, no turn")


def charts_at_device_pixels_with_round_ticks(page):
    driver = page.driver
    time.sleep(1.5)  # a few seconds of curves
    # Every chart at its box's size in device pixels (two a CSS pixel
    # here), and its ticks round.
    sizes = driver.execute_script(
        "return ['chart', 'bankChart', 'wave'].map((id) => { const c = document.getElementById(id);"
        "  return [id, c.width, c.height, c.getBoundingClientRect().width, c.getBoundingClientRect().height]; })")
    for name, w, h, cw, ch in sizes:
        assert abs(w - 2 * cw) <= 2 and abs(h - 2 * ch) <= 2, (name, w, h, cw, ch)
    ticks = driver.execute_script("return ['x', 'db', 'hz'].map((a) => Chart.getChart('chart').scales[a].ticks.map((t) => t.value))")
    def round_step(values):
        steps = {round(b - a, 9) for a, b in zip(values, values[1:])}
        if len(steps) != 1:
            return False
        step = steps.pop()
        scale = 10 ** math.floor(math.log10(step))
        return round(step / scale, 9) in (1, 2, 2.5, 5) and all(abs(v / step - round(v / step)) < 1e-9 for v in values)
    assert all(round_step(t) for t in ticks), ticks
    print("charts: drawn at 2 device pixels a CSS pixel; ticks", ticks)
    driver.execute_script("window.scrollTo(0, 0)")
    driver.save_screenshot(SCREENSHOT)
    assert os.path.getsize(SCREENSHOT) > 20000, "the screenshot is nearly empty"
    assert driver.find_element(By.ID, "power").is_displayed()
    assert driver.execute_script("return document.querySelectorAll('#voices tr').length") >= 31
    print("screenshot:", SCREENSHOT)


def the_headroom_mended_and_undone(page):
    driver, wait, bank, shown = page.driver, page.wait, page.bank, page.shown
    # The headroom mended from the page: every file lowered by one gain.
    wait.until(lambda d: d.find_elements(By.ID, "mendHeadroom"))
    driver.find_element(By.ID, "mendHeadroom").click()
    wait.until(lambda d: "0 samples past full scale" in shown("headroomResult"))
    wait.until(lambda d: "headroom: the demo flight, " in shown("check") and not d.find_elements(By.ID, "mendHeadroom"))
    print("headroom mended:", shown("headroomResult").splitlines()[-1][:120])

    # ... and undone from the page: every kept original put back, as the
    # demo bank had it, and the finding back.
    driver.execute_script("window.confirm = () => true")
    driver.find_element(By.ID, "restoreBank").click()
    wait.until(lambda d: "restored from sound/originals/engine.wav" in shown("headroomResult"))
    for name in ("engine.wav", "blast.wav", "cannon.wav"):
        with open(os.path.join(bank, "sound", name), "rb") as now, open(os.path.join(BANK, "sound", name), "rb") as was:
            assert now.read() == was.read(), name + " is not its original again"
    wait.until(lambda d: d.find_elements(By.ID, "mendHeadroom"))
    print("headroom undone from the page:", len(shown("headroomResult").splitlines()), "lines")


def the_page_keeps_its_policy(page):
    driver = page.driver
    # The page keeps to its own policy: no inline script or style refused,
    # no script error.
    complaints = [e["message"] for e in driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    assert not complaints, "the browser complained: %s" % complaints


def the_api_client(page):
    driver = page.driver
    # The page's API client: an answer that comes after a newer request
    # of its kind is dropped; the token goes with every request (a fetch
    # without it is refused, after the page's own requests are seen to
    # raise no complaint); the controls take their bounds from the studio.
    answers = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "import('/js/api.js').then(async (api) => {"
        "  const slow = api.latest('probe', () => new Promise((r) => setTimeout(() => r('older'), 300)));"
        "  const fast = api.latest('probe', () => Promise.resolve('newer'));"
        "  const names = await api.get('/api/names');"
        "  const bare = await fetch('/api/names');"
        "  done([await slow, await fast, names.ok, bare.status]);"
        "});")
    assert answers == [None, "newer", True, 403], answers
    bounds = driver.execute_script(
        "const b = kosound.page.bounds, r = document.getElementById('auditionRateBox');"
        "return [b.auditionHz, [Number(r.min), Number(r.max)], b.calls.SetEngine.power,"
        "        document.getElementById('spreadDb').textContent];")
    assert bounds == [[100, 200000], [100, 200000], [0, 1], "10"], bounds
    print("api: a stale answer dropped, the token sent; bounds from the studio", bounds[0])


# In this order: each case goes on from the page the one before left.
CASES = [power_follows_the_keyboard, an_event_and_the_gun, opened_again_the_controls_say_the_flight, a_held_click_or_a_key_opens_the_row_pressed, the_headroom_is_said, a_save_reloads_and_is_checked, a_sounds_view_and_its_audition, a_dip_mended_heard_a_b_and_restored, the_bank_at_a_glance, a_one_time_sound_has_no_seam, charts_at_device_pixels_with_round_ticks, the_headroom_mended_and_undone, the_page_keeps_its_policy, the_api_client]


def bank_with_a_faded_loop(work):
    """The demo bank (the recording in the warning alarm's place, when
    given), with the gear horn as a 3 s loop faded over its last and first
    150 ms: it dips at its turn."""
    bank = os.path.join(work, "bank")
    shutil.copytree(BANK, bank)
    if RECORDING:
        shutil.copy(RECORDING, os.path.join(bank, "sound", "warning.wav"))
    n, k = 3 * 22050, 3307
    with wave.open(os.path.join(bank, "sound", "gearhorn.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(b"".join(struct.pack("<h", int(16383 * math.sin(2 * math.pi * i / 50) *
                                                     min(1.0, i / k, (n - 1 - i) / k))) for i in range(n)))
    return bank


def browser(work):
    """Chromium, headless, at 1024 px on a screen of two device pixels a CSS pixel."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1024,1100", "--force-device-scale-factor=2",
                 "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main():
    work = tempfile.mkdtemp(prefix="kosound-studio-browser-")
    bank = bank_with_a_faded_loop(work)
    studio = subprocess.Popen([STUDIO, "--bank", bank, "--no-device"], stdout=subprocess.PIPE, text=True,
                              env=dict(os.environ, ALSOFT_CONF="/dev/null"))
    line = studio.stdout.readline()
    url = re.search(r"open (http://\S+)", line).group(1)
    driver = browser(work)
    try:
        driver.get(url)
        page = Page(driver, url, bank)
        for case in CASES:
            case(page)
    finally:
        driver.quit()
        studio.terminate()
        studio.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")


if __name__ == "__main__":
    main()
