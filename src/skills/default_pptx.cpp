/*
 * Holds the presentation skill as a single constant text that is ready before any code runs:
 * building a string_view from a literal is a constant expression, so other static initialisers can
 * read it without depending on initialisation order. The view owns nothing and refers to the
 * literal, which lives as long as the program, so copies of the view stay valid too. Inside the
 * text, the front matter leads into reading, planning, building and editing decks, then rendering
 * them for a visual check. Including the header first gives the constant external linkage, which a
 * plain namespace-scope const would lack.
 */
#include "skills/default_texts.h"

namespace nokrem::skills {

// Later snippets reuse names from "Building a deck" (prs, Inches, Pt, PP_ALIGN, ACCENT), so
// renaming one there breaks the tables, charts and shapes examples. In bullet_slide, clear()
// leaves one paragraph, which the first bullet takes; the four sample bullets therefore add three
// more, and the tuple sets level 1. add_picture_fit uses the smaller scale: 4000x3000 pixels in a
// 12.3x6.5 inch box is limited by height and becomes about 8.67x6.5. Slides are deleted from the
// end because removing index 0 turns index 1 into 0. The description is quoted since a colon
// followed by a space would otherwise read as a YAML mapping.
const std::string_view DEFAULT_PPTX_SKILL = R"SKILL(---
name: pptx
description: "Creating, reading and editing presentations (.pptx, and .ppt/.odp through conversion) on Linux: extracting slide text and speaker notes, building new decks from an outline with titles, bullet lists, tables, charts and images, filling a company template, changing existing slides, and rendering slides to images or PDF to check the result. Use it whenever a task mentions PowerPoint, slides, a deck or a presentation."
license: Written for Tarvelon AI Nokrem; free to use and adapt.
---

# Working with presentations

A .pptx file is a ZIP archive of XML parts: one part per slide
(`ppt/slides/slide1.xml` ...), slide layouts and masters that slides inherit from, a
theme with colours and fonts, and media files. `python-pptx` reads and writes all of
this at a useful level; LibreOffice renders slides so you can check what you made.

| task | approach |
|---|---|
| read text and notes | `python-pptx`, or `markitdown`/LibreOffice text export |
| new deck from an outline | `python-pptx` with the default or a given template |
| fill a company template | `python-pptx`, using the template's layouts and placeholders |
| change an existing deck | `python-pptx`, editing runs in place |
| check the visual result | LibreOffice to PDF, then `pdftoppm` to PNG |
| .ppt, .odp | `libreoffice --headless --convert-to pptx` first |

## Setting up

```sh
python3 -c "import pptx" 2>&1; command -v libreoffice soffice pdftoppm
python3 -m venv ~/.venvs/pptx && . ~/.venvs/pptx/bin/activate && pip install python-pptx pillow
sudo apt-get install -y libreoffice-impress-nogui poppler-utils    # for rendering checks
```

In a `docker_run` container: `pip install python-pptx` in the same command; files
are under `/workspace`.

## Reading a deck

```python
from pptx import Presentation
from pptx.util import Emu

prs = Presentation("deck.pptx")
print("slide size:", Emu(prs.slide_width).inches, "x", Emu(prs.slide_height).inches, "inches")
for number, slide in enumerate(prs.slides, start=1):
    print(f"=== slide {number} (layout: {slide.slide_layout.name}) ===")
    for shape in slide.shapes:
        if shape.has_text_frame and shape.text_frame.text.strip():
            print(f"[{shape.shape_type}, {shape.name}] {shape.text_frame.text}")
        if shape.has_table:
            for row in shape.table.rows:
                print(" | ".join(cell.text for cell in row.cells))
    if slide.has_notes_slide:
        notes = slide.notes_slide.notes_text_frame.text.strip()
        if notes:
            print("notes:", notes)
```

Grouped shapes hold further shapes (`shape.shape_type == MSO_SHAPE_TYPE.GROUP`,
then `shape.shapes`); walk them recursively when text seems to be missing.

## Planning a new deck

Before writing code, decide:

1. The story: one message per slide, written as the slide title ("Costs fell 12% in
   Q2", not "Costs"). 10-15 slides for a 20-minute talk.
2. The content type of each slide: title, bullet list (at most 5-6 bullets of one
   line each), two columns, a table (at most ~6 rows x 5 columns), a chart, an image
   with caption, a section divider, a closing slide.
3. The look: a template from the user if there is one; otherwise the default
   template with a consistent colour for accents and one font family.

Put detail into the speaker notes instead of onto the slide.

## Layouts and placeholders

Every slide is made from a layout of the slide master. The default template's
layouts, by index:

| index | layout | placeholders |
|---|---|---|
| 0 | Title Slide | title, subtitle |
| 1 | Title and Content | title, body/content |
| 2 | Section Header | title, text |
| 3 | Two Content | title, two content areas |
| 4 | Comparison | title, two headings, two content areas |
| 5 | Title Only | title |
| 6 | Blank | none |
| 7 | Content with Caption | title, content, text |
| 8 | Picture with Caption | title, picture, text |

A company template has its own layouts; list them instead of guessing indices:

```python
prs = Presentation("template.pptx")
for i, layout in enumerate(prs.slide_layouts):
    print(i, layout.name, [(p.placeholder_format.idx, p.placeholder_format.type, p.name)
                           for p in layout.placeholders])
```

Fill placeholders by their `idx` (`slide.placeholders[idx]`), not by their position in
`slide.shapes`: idx is stable, the order is not.

## Building a deck

```python
from pptx import Presentation
from pptx.util import Inches, Pt
from pptx.dml.color import RGBColor
from pptx.enum.text import PP_ALIGN

ACCENT = RGBColor(0x1F, 0x4E, 0x78)

prs = Presentation()                       # or Presentation("template.pptx")
prs.slide_width, prs.slide_height = Inches(13.333), Inches(7.5)   # 16:9

def title_slide(title, subtitle):
    slide = prs.slides.add_slide(prs.slide_layouts[0])
    slide.shapes.title.text = title
    slide.placeholders[1].text = subtitle
    return slide

def bullet_slide(title, bullets, notes=""):
    slide = prs.slides.add_slide(prs.slide_layouts[1])
    slide.shapes.title.text = title
    body = slide.placeholders[1].text_frame
    body.clear()                           # leaves one empty paragraph
    for i, item in enumerate(bullets):
        level = 0
        if isinstance(item, tuple):        # ("text", level) for sub-bullets
            item, level = item
        p = body.paragraphs[0] if i == 0 else body.add_paragraph()
        p.text = item
        p.level = level
    if notes:
        slide.notes_slide.notes_text_frame.text = notes
    return slide

title_slide("Quarterly review", "Operations team · July 2024")
bullet_slide("Costs fell 12% in Q2",
             ["Travel down by a third", ("Remote meetings replaced two trips", 1),
              "Rent unchanged", "Salaries up 2% as planned"],
             notes="Mention that travel will rise again in Q4.")
prs.save("review.pptx")
```

When the deck was resized to 16:9 after creation from the default 4:3 template, the
layout placeholders keep their 4:3 positions; start from a 16:9 template for
production decks, or reposition the placeholders you use.

## Text formatting

```python
from pptx.util import Pt
from pptx.enum.text import MSO_AUTO_SIZE

tf = shape.text_frame
tf.word_wrap = True
tf.auto_size = MSO_AUTO_SIZE.TEXT_TO_FIT_SHAPE   # PowerPoint shrinks text on open
p = tf.paragraphs[0]
run = p.add_run()
run.text = "Important"
run.font.bold = True
run.font.size = Pt(28)
run.font.color.rgb = ACCENT
p.alignment = PP_ALIGN.LEFT
```

`TEXT_TO_FIT_SHAPE` is applied by PowerPoint when it renders; LibreOffice and
python-pptx do not shrink the text themselves. If text must fit for certain, shorten
it or call `tf.fit_text(font_family="Liberation Sans", max_size=24)`, which needs the
font file to be installed.

Free text boxes on blank slides:

```python
slide = prs.slides.add_slide(prs.slide_layouts[6])
box = slide.shapes.add_textbox(Inches(0.8), Inches(0.6), Inches(11.7), Inches(1.2))
box.text_frame.text = "A slide without a layout title"
```

## Tables

```python
rows = [("Region", "Q1", "Q2"), ("North", "1.2M", "1.4M"), ("South", "0.9M", "1.0M")]
slide = prs.slides.add_slide(prs.slide_layouts[5])
slide.shapes.title.text = "Revenue by region"
shape = slide.shapes.add_table(len(rows), len(rows[0]), Inches(0.8), Inches(1.8),
                               Inches(11.7), Inches(0.5) * len(rows))
table = shape.table
for r, row in enumerate(rows):
    for c, value in enumerate(row):
        cell = table.cell(r, c)
        cell.text = value
        para = cell.text_frame.paragraphs[0]
        para.font.size = Pt(18)
        para.alignment = PP_ALIGN.RIGHT if c else PP_ALIGN.LEFT
table.columns[0].width = Inches(4.5)
```

The first row uses the table style's header formatting; set
`table.first_row = False` to turn that off.

## Charts

Native charts stay editable in PowerPoint, unlike pasted images:

```python
from pptx.chart.data import CategoryChartData
from pptx.enum.chart import XL_CHART_TYPE, XL_LEGEND_POSITION

data = CategoryChartData()
data.categories = ["Q1", "Q2", "Q3", "Q4"]
data.add_series("2023", (1.1, 1.3, 1.2, 1.6))
data.add_series("2024", (1.2, 1.4, 1.5, 1.8))

slide = prs.slides.add_slide(prs.slide_layouts[5])
slide.shapes.title.text = "Revenue grew every quarter"
frame = slide.shapes.add_chart(XL_CHART_TYPE.COLUMN_CLUSTERED, Inches(0.8), Inches(1.6),
                               Inches(11.7), Inches(5.4), data)
chart = frame.chart
chart.has_legend = True
chart.legend.position = XL_LEGEND_POSITION.BOTTOM
chart.legend.include_in_layout = False
chart.value_axis.has_major_gridlines = False
chart.plots[0].has_data_labels = True
chart.plots[0].data_labels.number_format = '0.0"M"'
chart.plots[0].data_labels.number_format_is_linked = False
```

Other types: `XL_CHART_TYPE.LINE_MARKERS`, `PIE`, `BAR_CLUSTERED`,
`COLUMN_STACKED`, `DOUGHNUT`, and `XY_SCATTER` (with `XyChartData`). For charts that
python-pptx cannot draw (maps, complex annotations), render a PNG with matplotlib at
200 dpi and insert it as a picture.

## Pictures

```python
from PIL import Image

def add_picture_fit(slide, path, left, top, max_w, max_h):
    with Image.open(path) as im:
        w, h = im.size
    scale = min(max_w / w, max_h / h)
    return slide.shapes.add_picture(path, left, top, int(w * scale), int(h * scale))

slide = prs.slides.add_slide(prs.slide_layouts[6])
add_picture_fit(slide, "photo.jpg", Inches(0.5), Inches(0.5), Inches(12.3), Inches(6.5))
```

Giving only `width` or only `height` to `add_picture` keeps the aspect ratio; giving
both stretches the image. Large photos make large decks: scale them to at most about
2000 pixels wide with Pillow before inserting.

Shapes and colours:

```python
from pptx.enum.shapes import MSO_SHAPE
bar = slide.shapes.add_shape(MSO_SHAPE.RECTANGLE, 0, Inches(7.2), prs.slide_width, Inches(0.3))
bar.fill.solid()
bar.fill.fore_color.rgb = ACCENT
bar.line.fill.background()             # no outline
```

## Editing an existing deck

Change text without losing its formatting by editing runs, not `shape.text` (setting
`text` replaces all runs with one unformatted run):

```python
from pptx import Presentation

def replace_text(prs, old, new):
    count = 0
    for slide in prs.slides:
        for shape in slide.shapes:
            if not shape.has_text_frame:
                continue
            for p in shape.text_frame.paragraphs:
                if old not in p.text:
                    continue
                runs = p.runs
                if any(old in r.text for r in runs):
                    for r in runs:
                        if old in r.text:
                            r.text = r.text.replace(old, new)
                            count += 1
                else:                    # spread over several runs: merge into the first
                    text = p.text.replace(old, new)
                    for r in runs[1:]:
                        r._r.getparent().remove(r._r)
                    runs[0].text = text
                    count += 1
    return count

prs = Presentation("deck.pptx")
print(replace_text(prs, "2023", "2024"), "replacements")
prs.save("deck-2024.pptx")
```

Tables (`shape.has_table`) and grouped shapes need the same treatment.

Deleting a slide (python-pptx has no public call for it):

```python
def delete_slide(prs, index):
    slide_id = prs.slides._sldIdLst[index]
    prs.part.drop_rel(slide_id.rId)
    prs.slides._sldIdLst.remove(slide_id)
```

Moving a slide: take the element out of `prs.slides._sldIdLst` and insert it at the
new position (`lst.remove(el); lst.insert(new_index, el)`).

Duplicating a slide is not supported cleanly by python-pptx (charts and pictures
have relationships that must be copied too). For a template deck, prefer adding a new
slide from the same layout and filling it. If a copy is really needed, copy the
shapes' XML for slides that hold only text and simple shapes:

```python
import copy
def duplicate_text_slide(prs, index):
    source = prs.slides[index]
    target = prs.slides.add_slide(source.slide_layout)
    for shape in list(target.shapes):
        shape._element.getparent().remove(shape._element)
    for shape in source.shapes:
        target.shapes._spTree.insert_element_before(copy.deepcopy(shape._element), "p:extLst")
    return target
```

## Filling a company template

1. Open the template, list its layouts and placeholders (see above).
2. Remove the template's sample slides if it has any (`delete_slide` from the end to
   the start, so indices stay valid).
3. Add each slide from the layout that matches its content type and fill the
   placeholders by idx. Leave the template's fonts and colours alone: do not set font
   names or colours on runs unless asked.
4. Empty placeholders show their prompt text ("Click to add text") in edit mode;
   remove placeholders you do not use:
   `ph._element.getparent().remove(ph._element)`.

## Checking the result visually

Always render the deck and look at it before reporting success: text overflowing its
box, overlapping shapes and unreadable colours are invisible in the XML.

```sh
libreoffice --headless -env:UserInstallation=file:///tmp/lo-profile \
  --convert-to pdf --outdir /tmp/render review.pptx
pdftoppm -r 50 -png /tmp/render/review.pdf /tmp/render/slide
ls /tmp/render
```

Look at the PNGs when you can view images; otherwise at least check the page count
and run a rough overflow check in Python: for each text shape, compare the
number of lines (characters per line from the box width and font size) with the box
height. LibreOffice renders fonts it lacks with substitutes, so small shifts against
PowerPoint are normal; large overflows are real.

A contact sheet of all slides is quick to review:

```sh
montage /tmp/render/slide-*.png -tile 4x -geometry +4+4 /tmp/render/overview.png   # imagemagick
```

## Converting

```sh
libreoffice --headless --convert-to pptx --outdir out old.ppt       # .ppt/.odp -> .pptx
libreoffice --headless --convert-to pdf --outdir out deck.pptx      # handout / sharing
```

## Pitfalls

- Save under a new name and keep the original deck.
- `shape.text = ...` throws away run formatting; edit runs to keep it.
- Placeholder indices differ between templates; look them up, never assume 1 is the
  body in a template you did not create.
- Slide size: 4:3 is 10 x 7.5 inches, 16:9 is 13.333 x 7.5 inches; positions in EMU
  (914400 per inch). Use `pptx.util.Inches`/`Pt`/`Cm` rather than raw numbers.
- Fonts: the deck names fonts; the viewer's machine must have them. Stick to the
  template's theme fonts or common ones.
- Notes, comments and hidden slides travel with the file; check them for content that
  should not be shared before handing a deck out.
- Macro-enabled decks (.pptm): do not run macros; python-pptx cannot save them as
  .pptm safely.
- Report the output path, the number of slides, and anything you could not verify
  visually.
)SKILL";

}  // namespace nokrem::skills
