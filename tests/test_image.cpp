// Image classes: construction forms, ownership, sub-images, and the pixel
// operations (scalar and vector forms compared byte for byte).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imageutil/image.h"
#include "tests/support/support.h"

using namespace OrxImageUtility;

// Three ways to build an image, told apart by who owns the pixels. The default form holds nothing,
// the buffer form borrows the caller's memory with the caller's pitch, and the size-only form
// allocates lines without gaps.
TEST(Image, ConstructionForms)
{
    CImageARGB empty;
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetWidth(), 0);
    EXPECT_EQ(empty.GetPitch(), 0);
    EXPECT_FALSE(empty.IsOwner());
    EXPECT_EQ(empty.GetLevel(), 1);

    std::uint8_t buffer[64];
    CImageAYUV view(buffer, 3, 2, 20);
    EXPECT_EQ(view.GetData(), buffer);
    EXPECT_EQ(view.GetPitch(), 20);
    EXPECT_EQ(view.GetBytesPerPixel(), 4);
    EXPECT_FALSE(view.IsOwner());
    // Lines are stepped by pitch, not by width: 2 pixels x 4 bytes + 1 line x 20 = byte 28, where
    // a packed 12-byte line would give 20.
    EXPECT_EQ(view.GetPixelPtr(2, 1), buffer + 8 + 20);
    EXPECT_EQ(view.GetPixelCount(), 6);

    CImageARGB owned(5, 3);
    EXPECT_NE(owned.GetData(), nullptr);
    EXPECT_EQ(owned.GetPitch(), 20);
    EXPECT_TRUE(owned.IsOwner());
    EXPECT_EQ(owned.GetLevel(), 1);

    CImageByte plane(5, 3);
    EXPECT_EQ(plane.GetPitch(), 5);
    EXPECT_EQ(plane.GetBytesPerPixel(), 1);
    EXPECT_TRUE(plane.IsOwner());
}

TEST(Image, ByteCopiesOwnOrShare)
{
    CImageByte owner(4, 2);
    owner.Fill(9);
    owner.SetLevel(4);
    // Copying an owner makes a second allocation with the same 4 x 2 bytes, but the processing
    // level does not travel along: the copy is back at 1 although the owner has 4.
    CImageByte copy(owner);
    EXPECT_TRUE(copy.IsOwner());
    EXPECT_NE(copy.GetData(), owner.GetData());
    EXPECT_EQ(0, std::memcmp(copy.GetData(), owner.GetData(), 8));
    EXPECT_EQ(copy.GetLevel(), 1);

    std::uint8_t buffer[16] = {};
    CImageByte view(buffer, 4, 2, 8);
    // Copying a view borrows the same memory again, pitch included, so the buffer has to outlive
    // both images.
    CImageByte shared(view);
    EXPECT_FALSE(shared.IsOwner());
    EXPECT_EQ(shared.GetData(), buffer);
    EXPECT_EQ(shared.GetPitch(), 8);
}

TEST(Image, CreateAndAttachRetarget)
{
    CImageARGB image(4, 4);
    std::uint8_t buffer[32];
    // The image starts as an owner, so this step has to give up ownership as well as change the
    // pointer; a stack buffer must never be freed by the image.
    image.Attach(buffer, 2, 2, 16);
    EXPECT_EQ(image.GetData(), buffer);
    EXPECT_FALSE(image.IsOwner());
    EXPECT_EQ(image.GetPitch(), 16);
    image.Create(3, 2);
    EXPECT_TRUE(image.IsOwner());
    // Create works out its own pitch, 3 x 4 = 12, and does not keep the 16 of the attached buffer.
    EXPECT_EQ(image.GetPitch(), 12);
    EXPECT_EQ(image.GetHeight(), 2);
}

TEST(Image, SubImages)
{
    CImageARGB image(100, 50);
    CImageARGB view;
    view.SetLevel(3);

    struct Case {
        int x, y, w, h;
        int answer;
        int left, top, width, height; // the view, as pixel (left, top) and size
    };
    const Case cases[] = {
        {-10, 5, 30, 10, 1, 0, 5, 20, 10},  // partly left of the image
        {90, 45, 30, 30, 1, 90, 45, 10, 5}, // over the bottom-right corner
        {10, 10, 5, 5, 1, 10, 10, 5, 5},    // inside
        {100, 0, 5, 5, 0, 0, 0, 100, 50},   // right of the image
        {-20, 0, 20, 5, 0, 0, 0, 100, 50},  // ends at column 0
        {0, -8, 10, 8, 0, 0, 0, 100, 50},   // above the image
    };
    for (const Case& c : cases) {
        EXPECT_EQ(image.GetSubImage(view, c.x, c.y, c.w, c.h), c.answer) << c.x << "," << c.y;
        EXPECT_EQ(view.GetData(), image.GetPixelPtr(c.left, c.top));
        EXPECT_EQ(view.GetWidth(), c.width);
        EXPECT_EQ(view.GetHeight(), c.height);
        EXPECT_EQ(view.GetPitch(), image.GetPitch());
        EXPECT_FALSE(view.IsOwner());
        EXPECT_EQ(view.GetLevel(), 3);
    }
    // An image without data leaves the view as it was.
    CImageARGB empty;
    EXPECT_EQ(empty.GetSubImage(view, 0, 0, 5, 5), 0);
    EXPECT_EQ(view.GetWidth(), 100);
}

TEST(Image, CopyFromNeedsEqualSizesAndKeepsLineGaps)
{
    std::vector<std::uint8_t> in = dspfx::test::randomFrame(3, 2, 1);
    std::vector<std::uint8_t> out(2 * 16, 0x42);
    CImageARGB source(in.data(), 3, 2, 12);
    CImageARGB wider(out.data(), 4, 2, 16);
    // Widths 4 and 3 differ, so nothing is copied at all; the common part is not cropped out.
    wider.CopyFrom(source);
    for (std::uint8_t b : out)
        ASSERT_EQ(b, 0x42);
    CImageARGB same(out.data(), 3, 2, 16);
    same.CopyFrom(source);
    EXPECT_EQ(0, std::memcmp(out.data(), in.data(), 12));
    // The second line starts at byte 12 in the packed source but at byte 16 in the output, so the
    // copy has to go line by line.
    EXPECT_EQ(0, std::memcmp(out.data() + 16, in.data() + 12, 12));
    for (int b : {12, 13, 14, 15, 28, 29, 30, 31})
        EXPECT_EQ(out[b], 0x42);
}

TEST(Image, FillCoversTheWholeBlock)
{
    std::vector<std::uint8_t> bytes(3 * 10 + 4, 0);
    CImageByte plane(bytes.data(), 6, 3, 10);
    // Fill writes pitch x height = 30 bytes, not 6 x 3 pixels. On a view into a larger picture it
    // would also overwrite what lies between the view's lines.
    plane.Fill(0xAB);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(bytes[i], 0xAB); // gaps between lines included
    EXPECT_EQ(bytes[30], 0);
}

TEST(Image, PixelOperationsScalarAndVectorAgree)
{
    std::uint32_t seed = 40;
    // Each width from 1 to 20, then steps of 7 up to 62, so that many leftover counts after whole
    // vector groups occur.
    for (int w = 1; w <= 67; w += (w < 20 ? 1 : 7)) {
        for (int h = 1; h <= 9; h += 2) {
            // The gap after each line is 0, 4 or 8 bytes, depending on h.
            const int pitch = 4 * w + 4 * (h % 3);
            const std::vector<std::uint8_t> start = dspfx::test::randomBytes(std::size_t(pitch) * h, ++seed);
            for (int op = 0; op < 3; ++op) {
                std::vector<std::uint8_t> reference;
                // Level 1 has to come first: its bytes become the reference for levels 3 and 4.
                for (int level : {1, 3, 4}) {
                    std::vector<std::uint8_t> bytes = start;
                    CImageAYUV image(bytes.data(), w, h, pitch);
                    image.SetLevel(level);
                    if (op == 0)
                        image.FillPixel(0x11223344u);
                    else if (op == 1)
                        image.SetColor(0xC2, 0xC1, 0xC0);
                    else
                        image.SetAlpha(0x5E);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const std::uint8_t* p = &bytes[std::size_t(y) * pitch + 4 * x];
                            const std::uint8_t* q = &start[std::size_t(y) * pitch + 4 * x];
                            if (op == 0) {
                                std::uint32_t v;
                                std::memcpy(&v, p, 4);
                                ASSERT_EQ(v, 0x11223344u);
                            } else if (op == 1) {
                                ASSERT_EQ(p[0], 0xC0);
                                ASSERT_EQ(p[1], 0xC1);
                                // SetColor takes its values in the reverse of memory order: the
                                // first argument lands in byte 2, the third in byte 0.
                                ASSERT_EQ(p[2], 0xC2);
                                ASSERT_EQ(p[3], q[3]); // alpha kept
                            } else {
                                ASSERT_EQ(0, std::memcmp(p, q, 3)); // no colour byte changes
                                ASSERT_EQ(p[3], 0x5E);
                            }
                        }
                    if (level == 1) {
                        reference = bytes;
                    } else {
                        // Compares the whole buffer, so the levels must also agree on the line
                        // gaps, which the pixel loop above does not visit.
                        ASSERT_EQ(bytes, reference) << "op " << op << " w " << w << " h " << h;
                    }
                }
            }
        }
    }
}
