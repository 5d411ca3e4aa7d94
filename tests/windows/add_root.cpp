// Test helper run under Wine: adds the certificates of a PEM file to the local machine's Root
// store, the store a program trusts when it names no CA file. Meant for a throwaway Wine
// prefix only: Wine does not reliably forget a root once added.
//   add_root.exe FILE.pem
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: add_root FILE.pem\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    HCERTSTORE root =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (root == nullptr) {
        std::fprintf(stderr, "add_root: the Root store cannot be opened: 0x%lx\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    int added = 0;
    const std::string end = "-----END CERTIFICATE-----";
    for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos) break;
        const std::string block = pem.substr(at, stop + end.size() - at);
        at = stop + end.size();
        DWORD size = 0;
        CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                                  CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) ||
            !CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            std::fprintf(stderr, "add_root: a certificate cannot be added: 0x%lx\n",
                         static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        ++added;
    }
    CertCloseStore(root, 0);
    if (added == 0) {
        std::fprintf(stderr, "add_root: no certificate in %s\n", argv[1]);
        return 1;
    }
    std::printf("%d\n", added);
    return 0;
}
