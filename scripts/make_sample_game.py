#!/usr/bin/env python3
"""Writes a complete sample deployment of a game into a folder served as the web root.

Layout under OUT (paths as the Quorlan profile asks for them):
  installer/Quorlan/config/brsk_ex_quorlan.xml      game configuration document
  installer/Quorlan/config/brsk_ex_multi_lang.xml   language document (nine languages)
  installer/Quorlan/game/...                        the game's files
  collector/...                                     canned collector replies
"""
import argparse
import base64
import hashlib
import io
import json
import os
import random
import zipfile
from xml.sax.saxutils import escape, quoteattr

LANGS = ["en", "pt", "es", "pl", "fr", "de", "tr", "it", "ko"]

# Message texts per language; English doubles as the fallback for keys a language lacks.
MESSAGES = {
    "en": {
        "E_INIT": "The downloader could not start. Please check your connection and try again.",
        "E_RERUN": "The downloader is already running.",
        "E_UNEXPECTED": "The download failed. Your progress was kept; start the downloader again to resume.",
        "E_DOWNLOAD": "A newer downloader is required for this game.",
        "E_DISKFULL": "There is not enough free disk space for the game.",
        "E_ARCHIVE_DAMAGED": "A downloaded archive was damaged and has been deleted. Start the downloader again to download it once more.",
        "S_RESUME": "Game files already exist in this folder. Keep them and continue? (No deletes them.)",
        "S_CANNOT_MKDIR": "The install folder cannot be created.",
        "S_CANNOT_WRITEDIR": "The install folder cannot be written.",
        "S_CANNOT_REMOVE": "An existing game file cannot be removed.",
        "S_ARE_YOU_SURE_MESSAGE": "Stop the download? Yes keeps the downloaded files for later, No deletes them.",
        "S_ARE_YOU_SURE_MESSAGE_YES": "A shortcut to continue the download was placed on your desktop.",
        "S_UNCOMPRESSING": "Unpacking game files...",
        "check_running": "These game files are in use. Close the game and start the downloader again:",
        "TITLE": "Quorlan Downloader",
        "FONT": "DejaVu Sans 9",
        "FONT_BOLD": "DejaVu Sans bold 10",
        "COLOR_TEXT": "#D8DCE3",
        "COLOR_DIM": "#8A93A3",
        "BTN_DOWNLOAD": "DOWNLOAD",
        "BTN_RESUME": "RESUME",
        "BTN_PAUSE": "PAUSE",
        "FOLDER": "Change folder",
        "FORUM": "Forum",
        "REGISTER": "Register",
        "PROGRESS": "#{downloaded} / #{total}",
        "SPEED": "#{speed}/s",
        "REMAINING": "%H:%M:%S",
        "S_SPEED_MENU": "Download speed",
        "S_SPEED_UNLIMITED": "Unlimited",
        "S_SPEED_STEP": "#{speed}/s",
        "S_SPEED_LIMITED": "#{rate} · limit #{limit}",
        "NEWS_TITLE": "Welcome to Quorlan",
        "NEWS_BODY": "The download keeps every byte: pause, close or lose the connection, and it continues where it stopped.",
    },
    "pt": {"BTN_DOWNLOAD": "BAIXAR", "BTN_RESUME": "RETOMAR", "BTN_PAUSE": "PAUSAR", "FOLDER": "Alterar pasta",
           "S_UNCOMPRESSING": "Descompactando arquivos...", "NEWS_TITLE": "Bem-vindo a Quorlan"},
    "es": {"BTN_DOWNLOAD": "DESCARGAR", "BTN_RESUME": "REANUDAR", "BTN_PAUSE": "PAUSA", "FOLDER": "Cambiar carpeta",
           "S_UNCOMPRESSING": "Descomprimiendo archivos...", "NEWS_TITLE": "Bienvenido a Quorlan"},
    "pl": {"BTN_DOWNLOAD": "POBIERZ", "BTN_RESUME": "WZNÓW", "BTN_PAUSE": "PAUZA", "FOLDER": "Zmień folder",
           "S_UNCOMPRESSING": "Rozpakowywanie plików...", "NEWS_TITLE": "Witaj w Quorlan"},
    "fr": {"BTN_DOWNLOAD": "TÉLÉCHARGER", "BTN_RESUME": "REPRENDRE", "BTN_PAUSE": "PAUSE", "FOLDER": "Changer de dossier",
           "S_UNCOMPRESSING": "Décompression des fichiers...", "NEWS_TITLE": "Bienvenue dans Quorlan"},
    "de": {"BTN_DOWNLOAD": "HERUNTERLADEN", "BTN_RESUME": "FORTSETZEN", "BTN_PAUSE": "PAUSE", "FOLDER": "Ordner ändern",
           "S_UNCOMPRESSING": "Dateien werden entpackt...", "NEWS_TITLE": "Willkommen bei Quorlan"},
    "tr": {"BTN_DOWNLOAD": "İNDİR", "BTN_RESUME": "DEVAM", "BTN_PAUSE": "DURAKLAT", "FOLDER": "Klasörü değiştir",
           "S_UNCOMPRESSING": "Dosyalar açılıyor...", "NEWS_TITLE": "Quorlan'a hoş geldiniz"},
    "it": {"BTN_DOWNLOAD": "SCARICA", "BTN_RESUME": "RIPRENDI", "BTN_PAUSE": "PAUSA", "FOLDER": "Cambia cartella",
           "S_UNCOMPRESSING": "Estrazione dei file...", "NEWS_TITLE": "Benvenuto in Quorlan"},
    "ko": {"BTN_DOWNLOAD": "다운로드", "BTN_RESUME": "이어받기", "BTN_PAUSE": "일시정지", "FOLDER": "폴더 변경",
           "S_UNCOMPRESSING": "파일 압축을 푸는 중...", "NEWS_TITLE": "Quorlan에 오신 것을 환영합니다"},
}

# The speed menu's texts: menu title, unlimited, the speed label under a limit.
SPEED_MESSAGES = {
    "pt": ("Velocidade de download", "Ilimitada", "#{rate} · limite #{limit}"),
    "es": ("Velocidad de descarga", "Sin límite", "#{rate} · límite #{limit}"),
    "pl": ("Prędkość pobierania", "Bez limitu", "#{rate} · limit #{limit}"),
    "fr": ("Vitesse de téléchargement", "Illimitée", "#{rate} · limite #{limit}"),
    "de": ("Download-Geschwindigkeit", "Unbegrenzt", "#{rate} · Limit #{limit}"),
    "tr": ("İndirme hızı", "Sınırsız", "#{rate} · sınır #{limit}"),
    "it": ("Velocità di download", "Illimitata", "#{rate} · limite #{limit}"),
    "ko": ("다운로드 속도", "무제한", "#{rate} · 제한 #{limit}"),
}
for _code, (_menu, _unlimited, _limited) in SPEED_MESSAGES.items():
    MESSAGES[_code].update({"S_SPEED_MENU": _menu, "S_SPEED_UNLIMITED": _unlimited, "S_SPEED_LIMITED": _limited})

# Shortcut names are taken from the control texts as written, without "${...}" substitution.
SHORTCUT_NAME = "Quorlan"
RESUMER_NAME = "Continue Quorlan download"

CONFIG_DIR = "installer/Quorlan/config"
GAME_DIR = "installer/Quorlan/game"


def pseudo_random(size, seed):
    rng = random.Random(seed)
    return rng.randbytes(size)


def text_like(size, seed):
    rng = random.Random(seed)
    words = ["quorlan", "texture", "level", "shader", "sound", "map", "unit", "tile", "light", "river"]
    out = io.StringIO()
    while out.tell() < size:
        out.write(" ".join(rng.choice(words) for _ in range(12)) + "\n")
    return out.getvalue().encode()[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_zip(entries):
    """entries: (name, data, mode) or (name, data, mode, compression method)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode, *method in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = method[0] if method else zipfile.ZIP_DEFLATED if data else zipfile.ZIP_STORED
            info.create_system = 3
            info.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
            z.writestr(info, data)
    return buf.getvalue()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--base-url", required=True, help="scheme://host:port the documents are served from")
    ap.add_argument("--collector-url", help="scheme://host:port of the collector (default: base URL)")
    ap.add_argument("--size-mb", type=int, default=300, help="approximate total size of the game files")
    ap.add_argument("--small-files", type=int, default=0, help="this many small data files besides the others")
    ap.add_argument("--small-size", type=int, default=2048, help="bytes of each small data file")
    ap.add_argument("--lzma-entry", action="store_true",
                    help="Textures.zip also holds an LZMA entry, a method the downloader cannot extract")
    ap.add_argument("--zeros-mb", type=int, default=0,
                    help="Textures.zip also holds this many MiB of zeros (a few KiB compressed)")
    ap.add_argument("--windows", action="store_true",
                    help="the game's programs are command scripts (.cmd), for the Windows downloader")
    args = ap.parse_args()

    out = args.out
    base = args.base_url.rstrip("/")
    collector = (args.collector_url or base).rstrip("/")
    game_url = f"{base}/{GAME_DIR}"
    total = max(args.size_mb, 1) * 1024 * 1024

    # The game's files: a big data pack, a zip with nested folders, a split zip and the setup script.
    pack = pseudo_random(total // 2, 1)
    textures = make_zip(
        [("textures/", b"", 0o40755)]
        + [(f"textures/set{i}/tile{j}.dat", pseudo_random(total // 64, 100 + i * 10 + j), 0o644)
           for i in range(2) for j in range(4)]
        + [("textures/readme.txt", text_like(64 * 1024, 7), 0o644), ("textures/empty/", b"", 0o40755)]
        + ([("textures/packed.dat", text_like(64 * 1024, 8), 0o644, zipfile.ZIP_LZMA)] if args.lzma_entry else [])
        + ([("textures/zeros.bin", bytes(args.zeros_mb << 20), 0o644)] if args.zeros_mb else []))
    if args.windows:
        # %~dp0 is the script's folder with a trailing backslash.
        launcher = ("bin/launcher.cmd", b"@echo off\r\necho Quorlan would start here.\r\n", 0o644)
        setup_name = "setup.cmd"
        setup = (b"@echo off\r\n"
                 b"rem Runs after the download: records that the game was installed.\r\n"
                 b"echo %DATE% %TIME%> \"%~dp0INSTALLED.txt\"\r\n"
                 b"echo Quorlan was installed in %~dp0>> \"%~dp0INSTALLED.txt\"\r\n")
    else:
        launcher = ("bin/launcher.sh", b"#!/bin/sh\necho 'Quorlan would start here.'\n", 0o755)
        setup_name = "setup.sh"
        setup = (b"#!/bin/sh\n"
                 b"# Runs after the download: records that the game was installed.\n"
                 b"here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
                 b"date > \"$here/INSTALLED.txt\"\n"
                 b"echo \"Quorlan was installed in $here\" >> \"$here/INSTALLED.txt\"\n")
    launcher_name = launcher[0]
    content = make_zip(
        [(f"content/maps/map{i}.txt", text_like(total // 40, 200 + i), 0o644) for i in range(4)]
        + [launcher])

    files = [("GameData.pak", pack), ("Textures.zip", textures), (setup_name, setup)]
    third = (len(content) + 2) // 3
    parts = [content[i * third:(i + 1) * third] for i in range(3)]
    for n, part in enumerate(parts, 1):
        files.append((f"Content.zip.{n:03d}", part))
    # A game made of thousands of little files (scripts, icons, sounds).
    files += [(f"Small{i:05d}.dat", pseudo_random(args.small_size, 1000 + i)) for i in range(args.small_files)]

    file_xml = []
    for name, data in files:
        write(os.path.join(out, GAME_DIR, name), data)
        group = "archive" if ".zip" in name else "data"
        file_xml.append(
            f'    <file group="{group}" url={quoteattr(game_url + "/" + name)} hash="{len(data)}" '
            f'id={quoteattr(name)} destDir="" useTimestamp="false" '
            f'sha256="{hashlib.sha256(data).hexdigest()}"/>')

    # The web view shows its text as stored, without substitution, so the news page is literal.
    en = MESSAGES["en"]
    news = ("<html><body style='margin:0;background:#15181e;color:#d8dce3;font-family:DejaVu Sans,sans-serif'>"
            "<div style='padding:28px 36px'><h1 style='margin:0 0 12px;font-size:26px;color:#f62e2e'>"
            + escape(en["NEWS_TITLE"]) + "</h1><p style='font-size:14px;line-height:1.5;max-width:520px'>"
            + escape(en["NEWS_BODY"]) + "</p>"
            "<p style='font-size:12px;color:#8a93a3'>Season 1 &middot; 3 maps &middot; 2 texture sets</p></div></body></html>")
    ctrl = lambda i, text, extra="": f'    <ctrl id="{i}" {extra}>{escape(text)}</ctrl>'
    plain = 'font="${FONT}" color="${COLOR_TEXT}"'
    config = f"""<?xml version="1.0" encoding="UTF-8"?>
<config>
  <patch version="1.0"/>
  <files>
{chr(10).join(file_xml)}
  </files>
  <actions>
    <action type="uncompress" target="Textures.zip"/>
    <action type="uncompress" target="Content.zip.001"/>
    <action type="execute" target="{setup_name}"/>
  </actions>
  <seeds>
    <seed type="getthrowinterval" url="{collector}/collector/throwinterval"/>
    <seed type="getseedkey" url="{collector}/collector/seedkey"/>
    <seed type="poststart" url="{collector}/collector/poststart"/>
    <seed type="postseed" url="{collector}/collector/postseed"/>
    <seed type="postend" url="{collector}/collector/postend"/>
  </seeds>
  <window id="main" title="${{TITLE}}" font="${{FONT}}" color="#1B1F27">
    <ctrl id="webview"><![CDATA[{news}]]></ctrl>
{ctrl("download_file", launcher_name, plain)}
{ctrl("download_rate", "${SPEED}", 'font="${FONT}" color="${COLOR_DIM}"')}
{ctrl("remaining_time", "${REMAINING}", 'font="${FONT}" color="${COLOR_DIM}"')}
{ctrl("progress_text", "${PROGRESS}", 'font="${FONT}" color="#FFFFFF"')}
{ctrl("download", "${BTN_DOWNLOAD}", 'font="${FONT_BOLD}" color="#FFFFFF"')}
{ctrl("resume", "${BTN_RESUME}", 'font="${FONT_BOLD}" color="#FFFFFF"')}
{ctrl("pause", "${BTN_PAUSE}", 'font="${FONT_BOLD}" color="#FFFFFF"')}
{ctrl("download_text", "", plain)}
{ctrl("download_select", "${FOLDER}", 'font="${FONT}" color="${COLOR_TEXT}"')}
{ctrl("forum_link", "${FORUM}", f'font="${{FONT}}" color="${{COLOR_DIM}}" href="{base}/forum"')}
{ctrl("register_link", "${REGISTER}", f'font="${{FONT}}" color="${{COLOR_DIM}}" href="{base}/register"')}
{ctrl("shortcut_name", SHORTCUT_NAME)}
{ctrl("resumer_name", RESUMER_NAME)}
  </window>
  <installer id="quorlan" name="Quorlan">
    <ctrl id="DisplayName">Quorlan</ctrl>
    <ctrl id="DisplayVersion">1.0.0</ctrl>
    <ctrl id="Publisher">Orvane</ctrl>
    <ctrl id="URLInfoAbout">{escape(base)}/about</ctrl>
    <ctrl id="RegRoute">Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorlan</ctrl>
    <ctrl id="installed_exe">{launcher_name}</ctrl>
    <ctrl id="UninstallString">/Orvane/Quorlan/uninst.exe"</ctrl>
    <ctrl id="RuvuviriShortcutName">Quorlan Client</ctrl>
    <ctrl id="RuvuviriShortcutTargetName">{launcher_name}</ctrl>
    <ctrl id="RuvuviriRegPath">Software\\Orvane\\Ruvuviri\\Quorlan</ctrl>
    <ctrl id="RuvuviriClientExePath">/{launcher_name}</ctrl>
    <ctrl id="ServiceCode">QRL</ctrl>
    <ctrl id="CFURL">{escape(collector)}/collector/report</ctrl>
    <ctrl id="UseSeedCollector">true</ctrl>
  </installer>
</config>
"""
    write(os.path.join(out, CONFIG_DIR, "brsk_ex_quorlan.xml"), config.encode())

    blocks = []
    for code in LANGS:
        msgs = dict(MESSAGES["en"])
        msgs.update(MESSAGES[code])
        lines = "\n".join(f'    <msg id="{k}">{escape(v)}</msg>' for k, v in msgs.items())
        blocks.append(f'  <lang code="{code}">\n{lines}\n  </lang>')
    lang = ('<?xml version="1.0" encoding="UTF-8"?>\n<languages font="DejaVu Sans 9" color="#D8DCE3">\n'
            + "\n".join(blocks) + "\n</languages>\n")
    write(os.path.join(out, CONFIG_DIR, "brsk_ex_multi_lang.xml"), lang.encode())

    # Canned collector replies.
    registration = {"info": {"extension": "", "function_type": 1001, "service": "QRL", "time": ""},
                    "result": {"description": "", "extension": "", "result_code": "0", "seq_uid": "demo-0001"}}
    write(os.path.join(out, "collector/register.txt"),
          base64.b64encode(json.dumps(registration).encode()))
    write(os.path.join(out, "collector/seedkey.json"), json.dumps({"Result": True, "Key": "demo-key"}).encode())
    write(os.path.join(out, "collector/throwinterval.json"),
          json.dumps({"Result": True, "ResultCode": 0, "Description": "", "Milisecond": 5}).encode())
    print(f"sample game written to {out} ({sum(len(d) for _, d in files)} bytes in {len(files)} files)")


if __name__ == "__main__":
    main()
