@echo off
rem Fails when a sound of the bank does not load, or clicks, clips or
rem cuts off: what a listener hears as a fault.
"%~dp0tools\kosound-check.exe" --bank "%~1" --fail-on not-numbers,clipping,flat-tops,seam-jump,seam-dip,hard-start,hard-end,headroom
exit /b %errorlevel%
