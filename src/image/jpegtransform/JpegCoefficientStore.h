#pragma once
// The coefficient arrays of a lossless JPEG save.
// Coefficient arrays. libjpeg keeps a file's coefficients in "virtual arrays"
// that it reaches only through three methods of its memory manager; a save
// puts its own methods there. Arrays are then either whole, in pixel memory,
// the components of one MCU row next to each other so that the decoder fills
// the memory front to back while a second thread commits its pages ahead of
// it; or made on request: the encoder's rows come from a maker that builds
// one band of MCU rows at a time (a turned or mirrored picture's blocks are
// then never stored a second time). On a machine with a second core the band
// after the one being encoded is made there meanwhile, in a second window.

#include "image/KvBitmap.h"
#include "image/KvJpegLib.h"
#include "image/KvParallel.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <jerror.h>

namespace KvJpegParts {

class TCoefficientStore {
public:
    // Builds MCU rows [First, First + Count) of every component: Rows[C] is
    // the first block row of component C's band.
    using TMaker = void (*)(void* Data, int First, int Count, JBLOCKROW* const* Rows);
    static constexpr int BandRows = 4; // MCU rows made at a time

    TCoefficientStore() = default;
    TCoefficientStore(const TCoefficientStore&) = delete;
    TCoefficientStore& operator=(const TCoefficientStore&) = delete;
    ~TCoefficientStore() {
        Finish();
        FCommit.reset();
        for (const TMemory& M : FMemory)
            KvFreePixelMemory(M.Address, M.Size);
    }

    // Puts the store's methods on Info's memory manager (libjpeg's own stay
    // for arrays that are not the store's).
    void Attach(j_common_ptr Info) {
        jpeg_memory_mgr* Mem = Info->mem;
        if (Mem->request_virt_barray != Request) {
            FRequest = Mem->request_virt_barray;
            FRealize = Mem->realize_virt_arrays;
            FAccess = Mem->access_virt_barray;
        }
        Mem->request_virt_barray = Request;
        Mem->realize_virt_arrays = Realize;
        Mem->access_virt_barray = Access;
        Info->client_data = this;
    }
    // Arrays requested from now on have this many MCU rows.
    void Expect(int McuRows) { FMcuRows = McuRows; }

    // A whole array of Width x Height blocks whose MCU rows are RowsPerMcu
    // block rows, in memory of its own, zero; null when memory is lacking.
    jvirt_barray_ptr MakeWhole(JDIMENSION Width, JDIMENSION Height, JDIMENSION RowsPerMcu) {
        TArray* A = NewArray(Width, Height, RowsPerMcu);
        if (A == nullptr || !Lay(&A, 1, false))
            return nullptr;
        return Handle(A);
    }
    // An array of one component whose rows Maker builds when they are asked
    // for, a band at a time; null when memory is lacking.
    jvirt_barray_ptr MakeOnRequest(int Component, JDIMENSION Width, JDIMENSION Height,
                                   JDIMENSION RowsPerMcu) {
        TArray* A = NewArray(Width, Height, RowsPerMcu);
        if (A == nullptr)
            return nullptr;
        try {
            A->Window.resize(std::size_t(Width) * RowsPerMcu * BandRows * DCTSIZE2 * 2);
            A->Rows.resize(std::size_t(RowsPerMcu) * BandRows * 2); // two windows
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        for (std::size_t R = 0; R < A->Rows.size(); ++R)
            A->Rows[R] = reinterpret_cast<JBLOCKROW>(A->Window.data() + R * Width * DCTSIZE2);
        A->Component = Component;
        A->McuRows = int(Height / RowsPerMcu);
        FMade[Component] = A;
        return Handle(A);
    }
    // Bands made on request come from Maker (Data, ...); with Ahead, the next
    // band is made on a second thread while the encoder takes the current
    // one, so Maker must not use anything the encoder changes meanwhile.
    void SetMaker(TMaker Maker, void* Data, bool Ahead) {
        FMaker = Maker;
        FMakerData = Data;
        FAhead = Ahead;
    }
    // Waits for the band being made ahead and ends the second thread: before
    // anything the maker uses goes away.
    void Finish() noexcept {
        {
            std::lock_guard Lock(FLock);
            FQuit = true;
        }
        FWake.notify_all();
        if (FWorker.joinable())
            FWorker.join();
        FQuit = false;
        FJob = -1;
    }
    // Stops committing pages ahead (the decoder is done).
    void StopCommitting() { FCommit.reset(); }

private:
    struct TArray {
        JDIMENSION Width = 0, Height = 0, RowsPerMcu = 1;
        int McuRows = 0;    // groups of RowsPerMcu rows: how whole arrays interleave
        int Component = -1; // >= 0: made on request
        bool Laid = false;
        std::vector<JBLOCKROW> Rows; // every row, or the window's rows
        std::vector<JCOEF> Window;   // a band of rows made on request
    };
    struct TMemory {
        void* Address;
        std::size_t Size;
    };

    static jvirt_barray_ptr Handle(TArray* A) { return reinterpret_cast<jvirt_barray_ptr>(A); }
    static TCoefficientStore& Of(j_common_ptr Info) {
        return *static_cast<TCoefficientStore*>(Info->client_data);
    }
    TArray* Find(jvirt_barray_ptr Ptr) const {
        for (const auto& A : FArrays)
            if (Handle(A.get()) == Ptr)
                return A.get();
        return nullptr;
    }
    TArray* NewArray(JDIMENSION Width, JDIMENSION Height, JDIMENSION RowsPerMcu) {
        try {
            auto A = std::make_unique<TArray>();
            A->Width = Width;
            A->Height = Height;
            A->RowsPerMcu = std::max<JDIMENSION>(1, RowsPerMcu);
            A->McuRows = FMcuRows;
            FArrays.push_back(std::move(A));
            return FArrays.back().get();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Gives the arrays memory in one block: band by band of MCU rows, each
    // band holding every array's rows of it (arrays whose rows do not split
    // into the same MCU rows follow one another whole). Commit: the pages are
    // committed ahead of a writer going front to back.
    bool Lay(TArray* const* Arrays, std::size_t Count, bool Commit) {
        std::size_t Blocks = 0;
        int McuRows = Count > 0 ? Arrays[0]->McuRows : 0;
        for (std::size_t I = 0; I < Count; ++I) {
            const TArray* A = Arrays[I];
            Blocks += std::size_t(A->Width) * A->Height;
            if (McuRows <= 0 || A->McuRows != McuRows ||
                A->Height != JDIMENSION(McuRows) * A->RowsPerMcu)
                McuRows = 0;
        }
        const std::size_t Size = Blocks * sizeof(JBLOCK);
        if (Size == 0)
            return true;
        auto* Memory = static_cast<JBLOCK*>(KvAllocatePixelMemory(Size));
        if (Memory == nullptr)
            return false;
        try {
            FMemory.push_back({Memory, Size});
            for (std::size_t I = 0; I < Count; ++I)
                Arrays[I]->Rows.resize(Arrays[I]->Height);
        } catch (const std::bad_alloc&) {
            if (FMemory.empty() || FMemory.back().Address != Memory)
                KvFreePixelMemory(Memory, Size);
            return false;
        }
        JBLOCK* Next = Memory;
        if (McuRows > 0) {
            for (int G = 0; G < McuRows; ++G)
                for (std::size_t I = 0; I < Count; ++I) {
                    TArray* A = Arrays[I];
                    for (JDIMENSION R = 0; R < A->RowsPerMcu; ++R, Next += A->Width)
                        A->Rows[G * A->RowsPerMcu + R] = Next;
                }
        } else {
            for (std::size_t I = 0; I < Count; ++I)
                for (JDIMENSION R = 0; R < Arrays[I]->Height; ++R, Next += Arrays[I]->Width)
                    Arrays[I]->Rows[R] = Next;
        }
        for (std::size_t I = 0; I < Count; ++I)
            Arrays[I]->Laid = true;
        if (Commit && !FCommit) {
            try {
                FCommit = std::make_unique<TKvCommitAhead>(Memory, Size);
            } catch (const std::bad_alloc&) {
            }
        }
        return true;
    }

    // libjpeg's methods. They must not throw: failures become libjpeg errors.
    static jvirt_barray_ptr Request(j_common_ptr Info, int, boolean, JDIMENSION Width,
                                    JDIMENSION Height, JDIMENSION MaxAccess) {
        TCoefficientStore& Store = Of(Info);
        // libjpeg asks for as many rows per access as an MCU row holds (more
        // for progressive files, which the whole arrays serve as well).
        const JDIMENSION PerMcu = Store.FMcuRows > 0 && Height % JDIMENSION(Store.FMcuRows) == 0
                                      ? Height / JDIMENSION(Store.FMcuRows)
                                      : MaxAccess;
        TArray* A = Store.NewArray(Width, Height, PerMcu);
        if (A == nullptr)
            ERREXIT(Info, JERR_OUT_OF_MEMORY);
        return Handle(A);
    }
    static void Realize(j_common_ptr Info) {
        TCoefficientStore& Store = Of(Info);
        Store.FRealize(Info);
        TArray* Waiting[8];
        std::size_t Count = 0;
        for (const auto& A : Store.FArrays)
            if (!A->Laid && A->Component < 0) {
                if (Count == std::size(Waiting))
                    ERREXIT(Info, JERR_OUT_OF_MEMORY);
                Waiting[Count++] = A.get();
            }
        if (!Store.Lay(Waiting, Count, true))
            ERREXIT(Info, JERR_OUT_OF_MEMORY);
    }
    static JBLOCKARRAY Access(j_common_ptr Info, jvirt_barray_ptr Ptr, JDIMENSION First,
                              JDIMENSION Count, boolean Writable) {
        TCoefficientStore& Store = Of(Info);
        TArray* A = Store.Find(Ptr);
        if (A == nullptr)
            return Store.FAccess(Info, Ptr, First, Count, Writable);
        if (First + Count > A->Height || First + Count < First || !(A->Laid || A->Component >= 0))
            ERREXIT(Info, JERR_BAD_VIRTUAL_ACCESS);
        if (A->Component < 0)
            return A->Rows.data() + First;
        // Rows made on request: the band of MCU rows that holds them.
        const int Band = int(First / A->RowsPerMcu) / BandRows;
        const JDIMENSION Start = JDIMENSION(Band * BandRows) * A->RowsPerMcu;
        const std::size_t WindowRows = A->Rows.size() / 2;
        if (First + Count > Start + WindowRows || Store.FMaker == nullptr)
            ERREXIT(Info, JERR_BAD_VIRTUAL_ACCESS);
        if (Store.FBand != Band)
            Store.Switch(Band, A->McuRows);
        return A->Rows.data() + std::size_t(Store.FWindow) * WindowRows + (First - Start);
    }

    // Band into window W (0 or 1).
    void Make(int Band, int W) {
        JBLOCKROW* Rows[4] = {};
        for (int C = 0; C < 4; ++C)
            if (FMade[C] != nullptr)
                Rows[C] = FMade[C]->Rows.data() + std::size_t(W) * (FMade[C]->Rows.size() / 2);
        FMaker(FMakerData, Band * BandRows, std::min(BandRows, FMcuRowsMade - Band * BandRows),
               Rows);
    }
    // Makes Band current in the window the encoder is not reading: taken from
    // the second thread when it made it, made here otherwise; then the next
    // band is started there.
    void Switch(int Band, int McuRows) {
        FMcuRowsMade = McuRows;
        const int W = FWindow ^ 1;
        bool Ready = false;
        if (FWorker.joinable()) {
            std::unique_lock Lock(FLock);
            FWake.wait(Lock, [&] { return FJob < 0; });
            Ready = FDone == Band;
        }
        if (!Ready)
            Make(Band, W);
        FWindow = W;
        FBand = Band;
        const int Next = Band + 1;
        if (!FAhead || Next * BandRows >= McuRows)
            return;
        if (!FWorker.joinable()) {
            try {
                FWorker = std::thread([this] { Work(); });
            } catch (const std::system_error&) {
                FAhead = false;
                return;
            }
        }
        {
            std::lock_guard Lock(FLock);
            FJob = Next;
            FJobWindow = FWindow ^ 1;
            FDone = -1;
        }
        FWake.notify_all();
    }
    // The second thread: makes each band asked for into the window the
    // encoder is not reading.
    void Work() {
        std::unique_lock Lock(FLock);
        for (;;) {
            FWake.wait(Lock, [&] { return FQuit || FJob >= 0; });
            if (FQuit)
                return;
            const int Band = FJob, W = FJobWindow;
            Lock.unlock();
            Make(Band, W);
            Lock.lock();
            FDone = Band;
            FJob = -1;
            FWake.notify_all();
        }
    }

    std::vector<std::unique_ptr<TArray>> FArrays;
    std::vector<TMemory> FMemory;
    std::unique_ptr<TKvCommitAhead> FCommit;
    int FMcuRows = 0;
    TArray* FMade[4] = {};
    TMaker FMaker = nullptr;
    void* FMakerData = nullptr;
    int FBand = -1; // the band in window FWindow, which the encoder reads
    int FWindow = 0;
    int FMcuRowsMade = 0;
    // The band made ahead. FJob: the band asked of the second thread, into
    // window FJobWindow, -1 when it is idle; FDone: the band it made last.
    bool FAhead = false;
    std::thread FWorker;
    std::mutex FLock;
    std::condition_variable FWake;
    int FJob = -1, FJobWindow = 0, FDone = -1;
    bool FQuit = false;
    decltype(jpeg_memory_mgr::request_virt_barray) FRequest = nullptr;
    decltype(jpeg_memory_mgr::realize_virt_arrays) FRealize = nullptr;
    decltype(jpeg_memory_mgr::access_virt_barray) FAccess = nullptr;
};

} // namespace KvJpegParts
