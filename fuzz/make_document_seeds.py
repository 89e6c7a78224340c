#!/usr/bin/env python3
"""Writes the seeds of the documents fuzz target into fuzz/corpus/documents/.

Each seed is one byte that picks the reader (the order of the target's Reader enumeration)
followed by a small document of that kind. Run from anywhere: python3 fuzz/make_document_seeds.py
"""
import io
import pathlib
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "corpus" / "documents"
WORD, SLIDES, SHEETS, PDF, PARQUET, JSON, JSONL, MARKDOWN, XML = range(9)


def package(parts):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in parts:
            # A fixed time keeps the seeds the same on every run.
            archive.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), content, zipfile.ZIP_DEFLATED)
    return buffer.getvalue()


def pdf(pages, streams):
    """pages: one list of stream indexes per page; streams: (dictionary extra, data) pairs."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>"]
    first_page = 3 + len(streams)
    kids = b" ".join(b"%d 0 R" % (first_page + i) for i in range(len(pages)))
    objects.append(b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages)))
    for extra, data in streams:
        objects.append(b"<< /Length %d %s >>\nstream\n%s\nendstream" % (len(data), extra, data))
    for contents in pages:
        refs = b" ".join(b"%d 0 R" % (3 + s) for s in contents)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [%s] >>" % refs)
    out = b"%PDF-1.7\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def seeds():
    word = b'<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>Hello</w:t></w:r><w:r><w:t>Tom &amp; Jerry</w:t></w:r></w:p></w:body></w:document>'
    yield "word.docx", WORD, package([("word/document.xml", word)])
    slide = b'<p:sld xmlns:a="a" xmlns:p="p"><a:t>caf&#233;</a:t><a:t>AT&amp;T</a:t></p:sld>'
    yield "slides.pptx", SLIDES, package([("ppt/slides/slide1.xml", slide), ("ppt/slides/slide10.xml", b"<a:t>ten</a:t>"),
                                          ("ppt/slides/_rels/slide1.xml.rels", b"<Relationships/>")])
    workbook = b'<workbook><sheets><sheet name="Data" sheetId="1"/><sheet sheetId="2"/><sheet name="A&amp;B"/></sheets></workbook>'
    yield "sheets.xlsx", SHEETS, package([("xl/workbook.xml", workbook),
                                          ("xl/sharedStrings.xml", b"<sst><si><t>one</t></si><si><r><t>two</t></r></si></sst>")])
    shown = b"BT (Hello) Tj [(Wor) -20 (ld)] TJ 1 2 (quoted) \" ET"
    yield "page.pdf", PDF, pdf([[0], [1]], [(b"", shown), (b"/Filter /FlateDecode", zlib.compress(b"BT (deflated) Tj ET"))])
    yield "shared_stream.pdf", PDF, pdf([[0], [0], [0, 0]], [(b"/Filter /FlateDecode", zlib.compress(b"BT (shared) Tj ET\n" * 8))])
    yield "schema.parquet", PARQUET, (HERE / "corpus" / "parquet_footer" / "one_column.parquet").read_bytes()
    yield "keys.json", JSON, b'{\n"a":"b",\n"a\\":\\"b": 1, "x": {"a": 2}, "\\u0061": [1]}\n'
    yield "records.jsonl", JSONL, b'\n{"query": "q", "id": 1}\n{"extra": 2}\n'
    yield "headings.md", MARKDOWN, "# Title\n\nFirst paragraph.\n## Next\n### \n####### deep\n```\n# in fence\n```\n".encode()
    yield "elements.xml", XML, b'<?xml version="1.0"?>\n<w:doc xmlns:w="w">\n<a\n b="1">t</a><w:t/><a/></w:doc>'


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, reader, content in seeds():
        (OUT / name).write_bytes(bytes([reader]) + content)


if __name__ == "__main__":
    main()
