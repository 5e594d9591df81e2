#!/usr/bin/python3
"""The editors' descriptions of the dspfx effects, against the plugins.

Checks the files the build made for Kdenlive and Shotcut: every file parses
(XML; QML through qmllint where it is installed), names only parameters the
plugin has and offers every parameter but the plugin's own settings, and a
value given in the editor's units renders the frame `dspfx apply -p
NAME=VALUE` renders: melt renders an MLT document with the value the
editor's file turns it into, written as Kdenlive writes its projects (or as
Shotcut's panel sets it), and the bytes are compared.

usage: test_editors.py --editors BUILD/editors --plugins BUILD/frei0r --dspfx BUILD/dspfx
"""
import argparse
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

ARGS = None

# frei0r's parameter types (frei0r.h).
F0R_BOOL, F0R_DOUBLE, F0R_COLOR = 0, 1, 2
F0R_PLUGIN_TYPE_FILTER, F0R_PLUGIN_TYPE_MIXER2 = 0, 2
# What the plugin sets itself and the panels leave alone.
PLUGIN_SETTINGS = {"WorkerThreads", "Seed", "Duration"}


class PluginInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("author", ctypes.c_char_p), ("plugin_type", ctypes.c_int),
                ("color_model", ctypes.c_int), ("frei0r_version", ctypes.c_int), ("major_version", ctypes.c_int),
                ("minor_version", ctypes.c_int), ("num_params", ctypes.c_int), ("explanation", ctypes.c_char_p)]


class ParamInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("type", ctypes.c_int), ("explanation", ctypes.c_char_p)]


def plugin_params(path):
    """The plugin's own parameter list: [(name, type)], and its plugin type."""
    lib = ctypes.CDLL(path)
    lib.f0r_init()
    info = PluginInfo()
    lib.f0r_get_plugin_info(ctypes.byref(info))
    params = []
    for i in range(info.num_params):
        p = ParamInfo()
        lib.f0r_get_param_info(ctypes.byref(p), i)
        params.append((p.name.decode(), p.type))
    return params, info.plugin_type


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def kdenlive_files():
    root = os.path.join(ARGS.editors, "kdenlive")
    out = []
    for folder in ("effects", "transitions"):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            out.append((folder, os.path.join(root, folder, name)))
    return out


def shotcut_folders():
    root = os.path.join(ARGS.editors, "shotcut")
    return [os.path.join(root, name) for name in sorted(os.listdir(root))]


def qml_list(text, name):
    """A `property var NAME: [...]` list of a generated ui.qml, as Python values."""
    match = re.search(r"property var %s: \[(.*)\]\n" % name, text)
    assert match, name
    return eval("[" + match.group(1).replace("'", '"') + "]")  # numbers, strings and lists of numbers only


def plugin_path(service):
    assert service.startswith("frei0r."), service
    return os.path.join(ARGS.plugins, service[len("frei0r."):] + ".so")


class Files(unittest.TestCase):
    def test_every_effect_has_its_files(self):
        plugins = sorted(n[:-3] for n in os.listdir(ARGS.plugins) if n.endswith(".so"))
        kinds = {name: plugin_params(os.path.join(ARGS.plugins, name + ".so"))[1] for name in plugins}
        filters = [n for n in plugins if kinds[n] == F0R_PLUGIN_TYPE_FILTER]
        transitions = [n for n in plugins if kinds[n] == F0R_PLUGIN_TYPE_MIXER2]
        self.assertEqual((len(filters), len(transitions)), (ARGS.filters, ARGS.transitions))
        files = {(folder, os.path.basename(path)) for folder, path in kdenlive_files()}
        expected = {("effects", "frei0r_%s.xml" % n) for n in filters} | \
                   {("transitions", "frei0r_%s.xml" % n) for n in transitions}
        self.assertEqual(files, expected)
        self.assertEqual([os.path.basename(p) for p in shotcut_folders()], filters)
        for folder in shotcut_folders():
            self.assertEqual(sorted(os.listdir(folder)), ["meta.qml", "ui.qml"], folder)

    def test_kdenlive_files_parse(self):
        for folder, path in kdenlive_files():
            with self.subTest(path=path):
                root = ET.parse(path).getroot()
                self.assertEqual(root.tag, "effect" if folder == "effects" else "transition")
                self.assertEqual(root.get("tag"), root.get("id"))
                self.assertTrue(os.path.exists(plugin_path(root.get("tag"))))
                self.assertTrue(root.findtext("name").startswith("dspfx "))
                self.assertTrue(root.findtext("description"))
                for p in root.findall("parameter"):
                    self.assertTrue(p.findtext("name"), p.get("name"))
        category = ET.parse(os.path.join(ARGS.editors, "kdenlive", "kdenliveeffectscategory-dspfx.rc")).getroot()
        listed = category.find("group").get("list").split(",")
        self.assertEqual(len(listed), ARGS.filters)

    @unittest.skipUnless(shutil.which("qmllint"), "qmllint is not installed (qtdeclarative5-dev-tools)")
    def test_shotcut_files_parse(self):
        files = [os.path.join(f, n) for f in shotcut_folders() for n in ("meta.qml", "ui.qml")]
        run = subprocess.run(["qmllint"] + files, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        # qmllint does refuse a broken file, so its pass means something.
        with tempfile.TemporaryDirectory() as tmp:
            broken = os.path.join(tmp, "ui.qml")
            with open(files[1]) as good, open(broken, "w") as out:
                out.write(good.read().replace("GridLayout {", "GridLayout {{", 1))
            self.assertNotEqual(subprocess.run(["qmllint", broken], capture_output=True).returncode, 0)

    def test_kdenlive_names_only_the_plugins_parameters(self):
        for folder, path in kdenlive_files():
            with self.subTest(path=path):
                root = ET.parse(path).getroot()
                params, _ = plugin_params(plugin_path(root.get("tag")))
                types = dict(params)
                offered = [p.get("name") for p in root.findall("parameter")]
                self.assertEqual(len(offered), len(set(offered)))
                # Every parameter but the plugin's own settings, in the plugin's order.
                self.assertEqual(offered, [n for n, _ in params if n not in PLUGIN_SETTINGS])
                for p in root.findall("parameter"):
                    kind = p.get("type")
                    expected = {"bool": F0R_BOOL, "color": F0R_COLOR}.get(kind, F0R_DOUBLE)
                    self.assertEqual(types[p.get("name")], expected, p.get("name"))
                    if kind == "list":
                        values = p.get("paramlist").split(";")
                        titles = p.findtext("paramlistdisplay").split(",")
                        self.assertEqual(len(values), len(titles))
                        self.assertIn(p.get("default"), values)
                        self.assertTrue(all(0.0 <= float(v) <= 1.0 for v in values))
                        if all(re.fullmatch(r"-?[0-9]+", t) for t in titles):
                            # Whole values: the plugin's rounding of low + v * (high - low) gives the title.
                            low, high = int(titles[0]), int(titles[-1])
                            self.assertEqual([round(low + float(v) * (high - low)) for v in values],
                                             [int(t) for t in titles])
                    elif kind in ("animated", "constant"):
                        factor, top = float(p.get("factor")), float(p.get("max"))
                        self.assertGreater(factor, 0)
                        self.assertAlmostEqual(top, factor, delta=10 ** -int(p.get("decimals")))
                        if "=" not in p.get("default"):
                            self.assertTrue(0.0 <= float(p.get("default")) <= 1.0)

    def test_shotcut_names_only_the_plugins_parameters(self):
        for folder in shotcut_folders():
            with self.subTest(folder=folder):
                meta = read(os.path.join(folder, "meta.qml"))
                service = re.search(r"mlt_service: '([^']+)'", meta).group(1)
                params, kind = plugin_params(plugin_path(service))
                self.assertEqual(kind, F0R_PLUGIN_TYPE_FILTER)
                ui = read(os.path.join(folder, "ui.qml"))
                offered = qml_list(ui, "params")
                self.assertEqual(offered, [n for n, _ in params if n not in PLUGIN_SETTINGS])
                lows, highs, defaults = qml_list(ui, "lows"), qml_list(ui, "highs"), qml_list(ui, "defaults")
                self.assertEqual(len(lows), len(offered))
                self.assertEqual(len(highs), len(offered))
                self.assertEqual(len(defaults), len(offered))
                for prop in re.findall(r"property: '([^']+)'", meta):
                    self.assertIn(prop, offered)


class Renders(unittest.TestCase):
    """A value in the editor's units renders what `dspfx apply -p` renders."""
    WIDTH, HEIGHT = 160, 90

    # (effect, {catalogue parameter: value as dspfx takes it}). Each value is
    # turned into the plugin's values through the generated files alone.
    # Kdenlive writes a number in six significant digits, so a number of a
    # slider reaches the plugin as the same float only where that is enough:
    # Wave's Period 0.05 becomes 0.0499999..., one pixel less at 160 pixels'
    # width (docs/editors.md). The cases here are values it writes exactly.
    CASES = [
        ("wave", {"Period": "0.06", "Amplitude": "0.02"}),
        ("moonlight", {"Degree": "20", "Mask": "0.1,0.2,0.9,0.75", "MaskType": "circle", "Depth": "0.2",
                       "InverseEffectArea": "on"}),
        ("kaleidoscope", {"Angle": "45", "Segment": "8", "XOffset": "0.25", "YOffset": "-0.125"}),
        ("tiles", {"TileCount": "10", "BgColor": "#FF8000"}),
        ("solarize", {"Threshold": "200"}),
        ("pencilsketch", {"Edge": "100", "EdgeInten": "70", "GreyScale": "on", "Degree": "12"}),
        ("fisheye", {"Degree": "0.05", "Size": "1.25", "Inverse": "on", "Position": "0.25,0.75"}),
    ]

    @classmethod
    def setUpClass(cls):
        if not shutil.which("melt") or not shutil.which("ffmpeg"):
            raise unittest.SkipTest("melt or ffmpeg is not installed")
        cls.tmp = tempfile.TemporaryDirectory()
        d = cls.tmp.name
        size = "%dx%d" % (cls.WIDTH, cls.HEIGHT)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=%s:rate=25,format=bgra" % size, "-frames:v", "1", os.path.join(d, "a.png"),
                        "-frames:v", "1", "-f", "rawvideo", os.path.join(d, "a.raw")], check=True)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=%s:rate=25,format=bgra" % size, "-frames:v", "1", os.path.join(d, "b.png")],
                       check=True)
        with open(os.path.join(d, "profile"), "w") as f:
            f.write("description=square pixels\nframe_rate_num=25\nframe_rate_den=1\nwidth=%d\nheight=%d\n"
                    "progressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%d\n"
                    "display_aspect_den=%d\ncolorspace=709\n" % (cls.WIDTH, cls.HEIGHT, cls.WIDTH, cls.HEIGHT))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def dspfx(self, effect, settings):
        out = os.path.join(self.tmp.name, "cli.raw")
        command = [ARGS.dspfx, "apply", effect, os.path.join(self.tmp.name, "a.raw"), out, "--size",
                   "%dx%d" % (self.WIDTH, self.HEIGHT), "--pix", "bgra", "--threads", "1", "-q"]
        for name, value in settings.items():
            command += ["-p", "%s=%s" % (name, value)]
        subprocess.run(command, check=True)
        return read(out, "rb")

    def melt(self, document):
        d = self.tmp.name
        path, out = os.path.join(d, "project.mlt"), os.path.join(d, "melt.raw")
        with open(path, "w") as f:
            f.write(document)
        env = dict(os.environ, FREI0R_PATH=ARGS.plugins)
        # MLT's avformat consumer now and then closes its file before the
        # first frame on a busy machine; a run that wrote nothing runs again.
        for _ in range(4):
            if os.path.exists(out):
                os.remove(out)
            subprocess.run(["melt", "-silent", "-profile", os.path.join(d, "profile"), path, "-consumer",
                            "avformat:" + out, "f=rawvideo", "pix_fmt=bgra", "real_time=0"], check=True, env=env)
            if os.path.getsize(out):
                break
        return read(out, "rb")

    def document(self, service, properties):
        """An MLT document as Kdenlive writes a project: the clip in a
        playlist of the main tractor, the effect a filter of the clip's entry."""
        props = "".join('        <property name="%s">%s</property>\n' % (n, v) for n, v in properties)
        return ('<?xml version="1.0" encoding="utf-8"?>\n'
                '<mlt LC_NUMERIC="C" producer="main_bin" version="7.12.0">\n'
                ' <producer id="producer0" in="00:00:00.000" out="00:00:00.000">\n'
                '  <property name="resource">%s</property>\n'
                '  <property name="mlt_service">avformat</property>\n'
                '  <property name="kdenlive:id">2</property>\n'
                ' </producer>\n'
                ' <playlist id="playlist0">\n'
                '  <entry producer="producer0" in="00:00:00.000" out="00:00:00.000">\n'
                '   <filter id="filter0">\n'
                '        <property name="mlt_service">%s</property>\n'
                '        <property name="kdenlive_id">%s</property>\n'
                '%s'
                '   </filter>\n'
                '  </entry>\n'
                ' </playlist>\n'
                ' <tractor id="tractor0" in="00:00:00.000" out="00:00:00.000">\n'
                '  <track producer="playlist0"/>\n'
                ' </tractor>\n'
                '</mlt>\n') % (os.path.join(self.tmp.name, "a.png"), service, service, props)

    @staticmethod
    def components(value, parameters):
        """A catalogue value split over the plugin parameters it became."""
        parts = value.split(",")
        if len(parameters) == 1:
            return {parameters[0]: value}
        return dict(zip(parameters, parts))

    @staticmethod
    def plugin_names(offered, name):
        """The plugin parameters of a catalogue parameter: its own name, or its name and a coordinate or edge."""
        if name in offered:
            return [name]
        for suffixes in (["X", "Y"], ["Left", "Top", "Right", "Bottom"]):
            if all(name + s in offered for s in suffixes):
                return [name + s for s in suffixes]
        raise AssertionError("no plugin parameter for " + name)

    def kdenlive_value(self, p, value):
        """What Kdenlive writes for the value a user gives its control."""
        kind = p.get("type")
        if kind == "bool":
            return "1" if value == "on" else "0"
        if kind == "color":
            return "0x%sff" % value.lstrip("#").lower()
        if kind == "list":
            titles = p.findtext("paramlistdisplay").split(",")
            values = p.get("paramlist").split(";")
            wanted = [t for t in titles if t.lower() == value.lower() or
                      (re.fullmatch(r"-?[0-9.]+", t) and float(t) == float(value))]
            self.assertEqual(len(wanted), 1, (p.get("name"), value, titles))
            return values[titles.index(wanted[0])]
        # A slider shows MLT value * factor, counted from the minimum the
        # label names; Kdenlive writes value / factor in six digits, as a
        # keyframe at the clip's start.
        label = p.findtext("name")
        low = re.search(r" above (-?[0-9.e+-]+)", label)
        shown = float(value) - (float(low.group(1)) if low else 0.0)
        return "00:00:00.000=%.6g" % (shown / float(p.get("factor")))

    def test_kdenlive_values_render_as_dspfx_apply(self):
        for effect, settings in self.CASES:
            with self.subTest(effect=effect):
                path = os.path.join(ARGS.editors, "kdenlive", "effects", "frei0r_dspfx_%s.xml" % effect)
                root = ET.parse(path).getroot()
                params = {p.get("name"): p for p in root.findall("parameter")}
                properties = []
                for name, value in settings.items():
                    for plugin_name, part in self.components(value, self.plugin_names(params, name)).items():
                        properties.append((plugin_name, self.kdenlive_value(params[plugin_name], part)))
                properties.append(("WorkerThreads", "0"))
                expected = self.dspfx(effect, settings)
                self.assertEqual(len(expected), self.WIDTH * self.HEIGHT * 4)
                self.assertNotEqual(expected, self.dspfx(effect, {}), "the settings change the picture")
                self.assertEqual(self.melt(self.document(root.get("tag"), properties)), expected, properties)

    def test_kdenlive_compositions_run_as_dspfx_transition(self):
        # A composition as Kdenlive puts one over two clips, with every
        # parameter at its description's default: the progress runs from
        # the first picture to the second over the composition's frames.
        frames = 5
        d = self.tmp.name
        for _, path in [f for f in kdenlive_files() if f[0] == "transitions"]:
            root = ET.parse(path).getroot()
            with self.subTest(transition=root.get("tag")):
                props = [(p.get("name"), p.get("default")) for p in root.findall("parameter")]
                props += [("a_track", "0"), ("b_track", "1"), ("mlt_service", root.get("tag")),
                          ("kdenlive_id", root.get("tag")), ("WorkerThreads", "0")]
                clip = ('  <producer id="%s" in="0" out="%d">\n'
                        '   <property name="resource">%s</property>\n'
                        '   <property name="mlt_service">pixbuf</property>\n'
                        '  </producer>\n'
                        '  <playlist id="playlist_%s"><entry producer="%s" in="0" out="%d"/></playlist>\n')
                document = ('<?xml version="1.0" encoding="utf-8"?>\n<mlt LC_NUMERIC="C" version="7.12.0">\n' +
                            clip % ("a", frames - 1, os.path.join(d, "a.png"), "a", "a", frames - 1) +
                            clip % ("b", frames - 1, os.path.join(d, "b.png"), "b", "b", frames - 1) +
                            ' <tractor id="tractor0" in="0" out="%d">\n'
                            '  <track producer="playlist_a"/>\n  <track producer="playlist_b"/>\n'
                            '  <transition id="composition0" in="0" out="%d">\n' % (frames - 1, frames - 1) +
                            "".join('   <property name="%s">%s</property>\n' % p for p in props) +
                            '  </transition>\n </tractor>\n</mlt>\n')
                out = os.path.join(d, "transition.raw")
                name = root.get("tag")[len("frei0r.dspfx_"):]
                subprocess.run([ARGS.dspfx, "transition", name, os.path.join(d, "a.png"), os.path.join(d, "b.png"),
                                out, "--frames", str(frames), "--pix", "bgra", "--threads", "1", "-q"], check=True)
                expected = read(out, "rb")
                self.assertEqual(len(expected), frames * self.WIDTH * self.HEIGHT * 4)
                self.assertEqual(self.melt(document), expected)

    def test_shotcut_values_render_as_dspfx_apply(self):
        for effect, settings in self.CASES:
            with self.subTest(effect=effect):
                ui = read(os.path.join(ARGS.editors, "shotcut", "dspfx_" + effect, "ui.qml"))
                offered = qml_list(ui, "params")
                lows, highs, choices = qml_list(ui, "lows"), qml_list(ui, "highs"), qml_list(ui, "choiceValues")
                properties = []
                for name, value in settings.items():
                    for plugin_name, part in self.components(value, self.plugin_names(offered, name)).items():
                        i = offered.index(plugin_name)
                        if part in ("on", "off"):
                            mlt = "1" if part == "on" else "0"  # the check box: checked ? 1 : 0
                        elif part.startswith("#"):
                            mlt = part.lower()  # the colour picker's value as text
                        elif choices[i]:
                            titles = re.search(r"id: control%d\n\n.*?model: \[(.*?)\]" % i, ui, re.S).group(1)
                            titles = re.findall(r"qsTr\('([^']*)'\)", titles)
                            mlt = "%.17g" % choices[i][[t.lower() for t in titles].index(part.lower())]
                        else:
                            # toPlugin(): (value - low) / (high - low), a double MLT keeps as it is.
                            mlt = "%.17g" % ((float(part) - lows[i]) / (highs[i] - lows[i]))
                        properties.append((plugin_name, mlt))
                properties.append(("WorkerThreads", "0"))
                service = "frei0r.dspfx_" + effect
                self.assertEqual(self.melt(self.document(service, properties)), self.dspfx(effect, settings),
                                 properties)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--editors", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--dspfx", required=True)
    # How many filters and transitions the build registers (effects/CMakeLists.txt).
    parser.add_argument("--filters", type=int, required=True)
    parser.add_argument("--transitions", type=int, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
